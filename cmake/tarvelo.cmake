# Helpers shared by the folder builds.

# The standard headers every library file includes are parsed once, here,
# and reused by every library (tarvelo_library): parsing them took about a
# third of a library file's compile. Every build does so, the one
# scripts/run makes too, so a library file sees the same standard headers
# in each: one that compiles in the test command compiles wherever it is
# built. A standard header not listed here is still the file's own to
# include. The options must be those of the libraries (core's definitions
# included), or GCC quietly parses again and clang stops.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/std_headers.cpp CONTENT "")
add_library(tarvelo_std_headers OBJECT ${PROJECT_BINARY_DIR}/std_headers.cpp)
target_compile_options(tarvelo_std_headers PRIVATE -Wall -Wextra)
target_compile_definitions(tarvelo_std_headers PRIVATE $<TARGET_PROPERTY:core,INTERFACE_COMPILE_DEFINITIONS>)
target_precompile_headers(tarvelo_std_headers PRIVATE
  <algorithm> <array> <atomic> <cerrno> <climits> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <ctime>
  <functional> <initializer_list> <iterator> <list> <map> <memory> <set> <string> <type_traits>
  <unordered_map> <utility> <vector>)

# tarvelo_library(name [SOURCES sources...] [DEPENDS libs...]): one library
# per source folder, with the warnings every target of ours compiles with. A
# folder's DEPENDS name only the folders below it in the layer order of the
# README (tools/check-layers checks the includes against them); they are
# private, since no folder hands another's interface on. A folder without
# sources of its own yet is an interface library of its headers.
function(tarvelo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    if(ARG_DEPENDS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_precompile_headers(${name} REUSE_FROM tarvelo_std_headers)
  if(TARVELO_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  if(ARG_DEPENDS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  endif()
endfunction()

# tarvelo_test(folder name SOURCES sources... DEPENDS libs... [LABELS ...]
# [TIMEOUT seconds] [DEFINITIONS defs...] [ALONE]): the GoogleTest tests of
# the named sources, registered with CTest as <folder>.<name>, labelled unit,
# <folder> and LABELS. The label `threads` marks tests that start threads of
# their own; tools/tsan runs those under ThreadSanitizer.
#
# The tests of a folder are compiled into one program, test_<folder>, and
# those labelled threads into test_<folder>_threads (so that the
# ThreadSanitizer build compiles no others), each as one unity source: the
# headers and templates all the files of a folder use are then compiled once,
# not once per file, which made three quarters of each test file's compile,
# and some 250 links become some 50. CTest still runs the tests of each call
# as a test of their own, in a process of their own: the program is passed
# --tarvelo_test_files=<their sources' file names> and runs only the tests
# those files define (tests/test_main.cpp). The program links the DEPENDS and
# DEFINITIONS of all its calls. Adding a test file stays one call here.
#
# Since the files of a folder share one translation unit, two of them must
# not both define a file-local name (a helper in an unnamed namespace, a
# fixture class): name it after what the file tests. And since the program
# holds every file of the folder, a file sets hooks and settings in its
# fixtures, never in the initialiser of a global, which would reach the
# tests of the other files too. A file that changes the whole process (a
# global test environment) is marked ALONE and gets a program of its own,
# test_<folder>_<name>. Run a program through CTest (ctest -R folder.name),
# or with --tarvelo_test_files: all of a folder's tests in one process may
# see each other's leftovers.
function(tarvelo_test folder name)
  cmake_parse_arguments(ARG "ALONE" "TIMEOUT" "SOURCES;DEPENDS;LABELS;DEFINITIONS" ${ARGN})
  if(ARG_ALONE)
    set(target test_${folder}_${name})
  elseif("threads" IN_LIST ARG_LABELS)
    set(target test_${folder}_threads)
  else()
    set(target test_${folder})
  endif()
  if(NOT TARGET ${target})
    add_executable(${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC takes each file of a unity source for a header, and warns of a
    # fixture of an unnamed namespace that a test of the file derives from.
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # In the sanitizer build the test programs' own code (GoogleTest's
    # macros expand to much of it) is most of the compile time. Unoptimised,
    # without debug information and with AddressSanitizer alone it compiles
    # in a third of the time; the libraries under test keep the build's -O1,
    # line tables and both sanitizers, and every report from them names its
    # line.
    if(TARVELO_SANITIZE)
      target_compile_options(${target} PRIVATE ${TARVELO_TEST_CODE_OPTIONS})
      target_precompile_headers(${target} REUSE_FROM tarvelo_test_main)
    endif()
    target_link_libraries(${target} PRIVATE tarvelo_test_main GTest::gtest)
  endif()
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  set(files "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(file ${source} NAME)
    list(APPEND files ${file})
  endforeach()
  list(JOIN files "," files)
  add_test(NAME ${folder}.${name} COMMAND ${target} --tarvelo_test_files=${files})
  tarvelo_test_program(${folder}.${name} ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit ${folder} ${ARG_LABELS})
  set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()

# tarvelo_test_program(test target): notes that the CTest test is run by
# the program target, for tools/test-programs, which lists the programs of
# the tests of a label from build/test_programs.txt (written by
# tests/CMakeLists.txt); tools/tsan and scripts/test build just those. A
# test program added by hand (add_executable, add_test) calls it too.
function(tarvelo_test_program test target)
  set_property(GLOBAL APPEND PROPERTY tarvelo_test_programs "${test}\t${target}")
endfunction()

# tarvelo_fuzz(name DEPENDS libs... [SOURCES extra sources...] [CORPUS dir]
# [MAX_LEN bytes]): the libFuzzer program fuzz_<name> of fuzz/<name>_fuzz.cpp
# in the calling tests folder, built only with TARVELO_FUZZ (clang) and by
# the target fuzz_targets. Its seed corpus is the folder fuzz/<name>/ beside
# it unless CORPUS names another; MAX_LEN (default 8192) bounds the inputs
# tools/fuzz lets the fuzzer make. A parser whose folder library would cost
# much building may come in as an extra source instead.
function(tarvelo_fuzz name)
  if(NOT TARVELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS;MAX_LEN" "SOURCES;DEPENDS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} fuzz/${name}_fuzz.cpp ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -Wall -Wextra -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
  add_dependencies(fuzz_targets ${target})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 8192)
  endif()
  set_property(GLOBAL APPEND PROPERTY tarvelo_fuzz_lines
               "${name}\t$<TARGET_FILE:${target}>\t${ARG_CORPUS}\t${ARG_MAX_LEN}")
endfunction()
