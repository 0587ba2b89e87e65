# The installed layout: programs in bin/ that find their libraries in lib/ through a run
# path relative to themselves, the Ghostscript script below share/quor/ps, the sample
# configuration files in etc/, the var/ directories the daemons write to, and a throwaway
# signer in the cache directory where it has none.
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

# quorveld refuses to start without its signer's password file, and no key or password may
# ship with the product: so an installation that has neither signer file gets a throwaway
# pair of its own, made here and never packaged.  A staged install (DESTDIR) would put one
# key into every copy of the package, so it gets none.  Both files are made in a private
# directory and only then moved into the cache directory, so that no one else can read
# them in between; an existing file is never replaced.
install(CODE [=[
  set(cache "${CMAKE_INSTALL_PREFIX}/var/cache")
  set(p12 "${cache}/KIVO.pfx")
  set(pass "${cache}/KIVO.txt")
  set(how "see \"The signer's key\" in the README")
  find_program(QUOR_OPENSSL openssl)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "No throwaway signer in a staged install: put the signer's KIVO.pfx and KIVO.txt into ${cache} on the target (${how})")
  elseif(EXISTS "${p12}" AND EXISTS "${pass}")
    message(STATUS "Keeping: ${p12} and ${pass}")
  elseif(EXISTS "${p12}" OR EXISTS "${pass}")
    message(STATUS "Keeping the one signer file in ${cache}: add the missing one of KIVO.pfx and KIVO.txt (${how})")
  elseif(NOT QUOR_OPENSSL)
    message(STATUS "No throwaway signer: openssl is missing; install it (apt-get install openssl) and install again, or put your own KIVO.pfx and KIVO.txt into ${cache} (${how})")
  else()
    set(tmp "${CMAKE_INSTALL_PREFIX}/var/signer.tmp")
    file(REMOVE_RECURSE "${tmp}")
    file(MAKE_DIRECTORY "${tmp}")
    file(CHMOD "${tmp}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    # 15 random bytes as 30 hex digits: within the 31 bytes the password file may hold.
    # The password reaches openssl through a file, never on a command line.
    execute_process(
      COMMAND "${QUOR_OPENSSL}" rand -hex -out "${tmp}/KIVO.txt" 15
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(rc EQUAL 0)
      execute_process(
        COMMAND "${QUOR_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 365
                -subj "/CN=quorvel throwaway signer" -keyout "${tmp}/key.pem"
                -out "${tmp}/cert.pem"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    endif()
    if(rc EQUAL 0)
      execute_process(
        COMMAND "${QUOR_OPENSSL}" pkcs12 -export -in "${tmp}/cert.pem"
                -inkey "${tmp}/key.pem" -out "${tmp}/KIVO.pfx"
                -passout "file:${tmp}/KIVO.txt"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    endif()
    if(rc EQUAL 0)
      file(CHMOD "${tmp}/KIVO.txt" "${tmp}/KIVO.pfx" PERMISSIONS OWNER_READ OWNER_WRITE)
      file(RENAME "${tmp}/KIVO.pfx" "${p12}" NO_REPLACE RESULT rc)
    endif()
    if(rc EQUAL 0)
      file(RENAME "${tmp}/KIVO.txt" "${pass}" NO_REPLACE RESULT rc)
      if(NOT rc EQUAL 0)
        file(REMOVE "${p12}")
      endif()
    endif()
    file(REMOVE_RECURSE "${tmp}")
    if(rc EQUAL 0)
      message(STATUS "Made a THROWAWAY signer for trying quorveld out: ${p12} and ${pass}; replace both with your own key and its password before real use (${how})")
    else()
      string(STRIP "${err}" err)
      message(WARNING "No throwaway signer: openssl failed (${rc}: ${err}); put your own KIVO.pfx and KIVO.txt into ${cache} (${how})")
    endif()
  endif()
]=])
