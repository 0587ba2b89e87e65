# The rendering daemon's core (jobs framework, job runner, data holders, download job,
# result cache) as a static library, so the tests link the same code the daemon runs;
# quorveld_main.cc alone makes the program.
if(QUOR_FUZZ)
  return()
endif()
file(GLOB QUORCORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
list(FILTER QUORCORE_SOURCES EXCLUDE REGEX "/quorveld_main\\.cc$")
if(QUORCORE_SOURCES)
  add_library(quorcore STATIC ${QUORCORE_SOURCES})
  set_target_properties(quorcore PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(quorcore PRIVATE ${QUOR_WARNINGS})
  target_include_directories(quorcore PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quorcore PUBLIC quoridl quorcommon zeltobase zeltolog vekt Threads::Threads)
  # The daemon's start-up and servant use the daemon frame, the PDF add-on and the
  # concrete jobs (which in turn build on this library).
  foreach(lib zeltosock vektpdf quorjobs)
    if(TARGET ${lib})
      target_link_libraries(quorcore PUBLIC ${lib})
    endif()
  endforeach()
  string(TIMESTAMP QUORVELD_BUILD_TIME "%Y-%m-%dT%H:%M:%S+0000" UTC)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/quorveld.cc APPEND PROPERTY
               COMPILE_DEFINITIONS QUORVELD_BUILD_TIME="${QUORVELD_BUILD_TIME}")
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/quorveld_main.cc AND NOT QUOR_UNIT_ONLY)
  add_executable(quorveld ${CMAKE_CURRENT_LIST_DIR}/quorveld_main.cc)
  target_compile_options(quorveld PRIVATE ${QUOR_WARNINGS})
  target_link_libraries(quorveld PRIVATE quorcore)
  install(TARGETS quorveld RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
