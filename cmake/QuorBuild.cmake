# Shared build rules: warnings, sanitizer flags, library and test helpers.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(QUOR_WARNINGS -Wall -Wextra -Wformat=2 -Wformat-security)

# Private headers are included by their path below src/ ("zeltosock/zeltosockutil.h"):
# a library's own targets have this root as a private include directory, and its object
# library hands it on to the tests of its internals; programs, the other tests and the
# fuzz targets see only the public header directories of what they link.
set(QUOR_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

# The annotations of zeltothreadsafety.h mean something to clang only.  Every target
# gets the check, whatever warnings it builds with otherwise.
if(QUOR_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUOR_THREAD_SAFETY needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(QUOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
elseif(QUOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(QUOR_SANITIZE)
  message(FATAL_ERROR "QUOR_SANITIZE must be thread, address or empty")
endif()

# Everything a fuzz target links is instrumented, so coverage reaches into the libraries.
if(QUOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  # Lets the libraries trade their work limits for fuzzing speed (the usual libFuzzer name).
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  add_link_options(-fsanitize=address,undefined)
endif()

# True when only the ORB-free unit tests and what they need are built.
if(QUOR_SANITIZE OR QUOR_FUZZ)
  set(QUOR_UNIT_ONLY ON)
else()
  set(QUOR_UNIT_ONLY OFF)
endif()

# quor_library(NAME SOVERSION 1 SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [HIDDEN]
#              [OBJECTS] [PUBLIC_INCLUDE dir] [EXPORT_PREFIX prefix])
# A shared library with its SONAME (libNAME.so.1) and the project's warnings.  It hands
# on PUBLIC_INCLUDE (by default its folder) as the directory of its public headers.  HIDDEN
# builds it with hidden visibility: only declarations marked with the library's export
# macro (ZELTOBASE_EXPORT, ...) are in its dynamic symbol table.  OBJECTS compiles the
# sources once into NAME_objects, an object library that the tests of the library's
# internals link instead of the shared library, which hides those internals.  EXPORT_PREFIX,
# for a library whose API is C functions that share a prefix, leaves nothing else in its
# dynamic symbol table, not even the template code that C++ headers mark visible.
function(quor_library name)
  cmake_parse_arguments(A "HIDDEN;OBJECTS" "SOVERSION;PUBLIC_INCLUDE;EXPORT_PREFIX"
                        "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT A_PUBLIC_INCLUDE)
    set(A_PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(targets ${name})
  if(A_OBJECTS)
    add_library(${name}_objects OBJECT ${A_SOURCES})
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
    list(APPEND targets ${name}_objects)
  else()
    add_library(${name} SHARED ${A_SOURCES})
  endif()
  if(NOT A_SOVERSION)
    set(A_SOVERSION 1)
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${A_SOVERSION}.0.0 SOVERSION ${A_SOVERSION})
  foreach(target IN LISTS targets)
    if(A_HIDDEN)
      quor_hidden_visibility(${target})
    endif()
    target_compile_options(${target} PRIVATE ${QUOR_WARNINGS})
    target_include_directories(${target} PUBLIC ${A_PUBLIC_INCLUDE}
                               PRIVATE ${QUOR_SOURCE_ROOT})
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  endforeach()
  if(A_OBJECTS)
    # Only the tests of the library's internals link its objects, and they include its
    # private headers by their path below src/.
    target_include_directories(${name}_objects INTERFACE ${QUOR_SOURCE_ROOT})
  endif()
  if(A_EXPORT_PREFIX)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${map} "{\n  global: ${A_EXPORT_PREFIX}*;\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# quor_hidden_visibility(TARGET)
# Compiles the target with -fvisibility=hidden and -fvisibility-inlines-hidden.
function(quor_hidden_visibility target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# quor_static_library(NAME SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
# A position-independent static library of a program's parts, so that the tests link the
# code the program runs.  Its folder is its public include directory.  LIBS are public:
# those its headers include; PRIVATE_LIBS are linked but their headers are not handed on,
# so a target sees the include directories of what it links and what their headers need.
function(quor_static_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE ${QUOR_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                             PRIVATE ${QUOR_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# quor_program(NAME SOURCES ... [LIBS ...] [INSTALL])
# A program with the project's warnings; INSTALL puts it into the binary directory.
function(quor_program name)
  cmake_parse_arguments(A "INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QUOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# quor_test(NAME SOURCES ... LIBS ... [LABELS ...] [UNIT] [TIMEOUT s])
# A GoogleTest program registered with CTest.  UNIT marks tests that need no ORB and
# no daemon: only those are built in the sanitizer configurations.
function(quor_test name)
  cmake_parse_arguments(A "UNIT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QUOR_UNIT_ONLY AND NOT A_UNIT)
    return()
  endif()
  if(QUOR_FUZZ)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QUOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# quor_fuzz(NAME SOURCES ... LIBS ... CORPUS dir)
# With QUOR_FUZZ (clang) a libFuzzer binary; otherwise a replay program over the seed
# corpus, run by CTest.  The target defines LLVMFuzzerTestOneInput.
function(quor_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QUOR_SANITIZE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(QUOR_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_property(GLOBAL APPEND PROPERTY QUOR_FUZZ_TARGETS "${name}|${A_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc)
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
