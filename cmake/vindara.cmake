# Project code is held to a strict warning level; outside headers are not.
# Warnings stop the build only where the project asks for it (make test, CI):
# a packager's or user's plain build must not fail on a newer compiler's
# opinion.
set(VINDARA_WARNINGS -Wall -Wextra -Wpedantic)
if(VINDARA_WERROR)
  list(APPEND VINDARA_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # PipeWire's SPA helper macros are GNU statement expressions; clang flags
  # every use of them under -Wpedantic.
  list(APPEND VINDARA_WARNINGS -Wno-gnu-statement-expression)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O2 and above reports overlapping copies inside every inlined
  # `"text" + std::string` (GCC bug 105329): nothing overlaps, and the same
  # code is clean at -O1 and with later compilers.
  list(APPEND VINDARA_WARNINGS -Wno-restrict)
endif()

# The code the resident agent runs while it starts and idles is a few hundred
# KiB spread over an executable of about 2 MiB, and the kernel maps code in
# blocks around each page touched, for good: without help almost the whole
# executable stays resident. Where lld is at hand, every function of the
# agent's code gets a section of its own and the agent's executables are
# linked by lld, which places the functions src/main/link-order.txt names
# first, together (scripts/record-link-order writes that list from a real run).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VINDARA_HAVE_LLD)
set(VINDARA_CODE_LAYOUT "")
if(VINDARA_HAVE_LLD)
  set(VINDARA_CODE_LAYOUT -ffunction-sections)
endif()

# vindara_link_order(TARGET): links an executable that runs the agent with
# its start and idle code placed together (above). A name in the list that no
# longer exists is skipped, so the list may lag behind the code.
function(vindara_link_order target)
  if(NOT VINDARA_HAVE_LLD)
    return()
  endif()
  set(order ${PROJECT_SOURCE_DIR}/src/main/link-order.txt)
  target_compile_options(${target} PRIVATE ${VINDARA_CODE_LAYOUT})
  target_link_options(${target} PRIVATE -fuse-ld=lld
    LINKER:--symbol-ordering-file=${order} LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
endfunction()

# vindara_library(NAME DIR [SOURCES files...] [DEPS targets...])
# One static library per source folder, made of that folder's own .cpp files
# (sub-folders are libraries of their own), or of the SOURCES named where one
# folder holds two layers. A folder with no sources yet is an interface
# library, so dependants can already name it.
function(vindara_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${VINDARA_WARNINGS} ${VINDARA_CODE_LAYOUT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(vindara::${name} ALIAS ${name})
endfunction()

# vindara_test(NAME [LIBS targets...])
# One test program per test folder, made of its *_test.cpp files; every TEST
# runs in a process of its own.
function(vindara_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VINDARA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vindara_test_support GTest::gmock GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    VINDARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VINDARA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# vindara_desktop_test(NAME SOURCE [LIBS targets...])
# A test program against real desktop services (KWin, the portals, ...). It
# runs as one test, so the services it starts once serve all its cases, and
# carries the `desktop` label (ctest -L desktop, or -LE desktop to leave out).
function(vindara_desktop_test name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${VINDARA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vindara_test_support GTest::gmock GTest::gtest)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS desktop TIMEOUT 600)
endfunction()
