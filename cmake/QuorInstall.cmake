# The installed layout: programs in bin/ that find their libraries in lib/ through a run
# path relative to themselves, the Ghostscript script below share/quor/ps, the sample
# configuration files in etc/ and the empty var/ directories the daemons write to.
# Include before the targets are defined: the run path is taken when a target is made.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
# The build tree keeps its own absolute run paths; only installed files get $ORIGIN.
set(CMAKE_BUILD_WITH_INSTALL_RPATH OFF)

if(QUOR_SANITIZE OR QUOR_FUZZ)
  return()
endif()

install(FILES ${CMAKE_SOURCE_DIR}/share/quor/ps/runpdf.ps DESTINATION share/quor/ps)
install(DIRECTORY DESTINATION var/log)
install(DIRECTORY DESTINATION var/run)
install(DIRECTORY DESTINATION var/cache)

# A configuration file is written only where none exists, so a reinstall keeps the
# operator's settings; @QUOR_INSTDIR@ becomes the installation prefix.
foreach(conf quor.conf quor/quor.conf)
  install(CODE "
    set(QUOR_INSTDIR \"\${CMAKE_INSTALL_PREFIX}\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/${conf}\")
    if(EXISTS \"\${target}\")
      message(STATUS \"Keeping: \${target}\")
    else()
      message(STATUS \"Installing: \${target}\")
      configure_file(\"${CMAKE_SOURCE_DIR}/etc/${conf}\" \"\${target}\" @ONLY)
    endif()")
endforeach()
