# Helpers shared by the folder builds.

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
  if(ARG_DEPENDS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  endif()
endfunction()

# tarvelo_test(folder name SOURCES sources... DEPENDS libs... [LABELS ...]
# [TIMEOUT seconds]): a GoogleTest program registered with CTest as
# <folder>.<name>. It links the libraries it names: its folder's and, where
# a test needs them, ones below it. The label `threads` marks a program that
# starts threads of its own; tools/tsan runs those under ThreadSanitizer.
function(tarvelo_test folder name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  set(target test_${folder}_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # In the sanitizer build the test programs' own code (GoogleTest's macros
  # expand to much of it) is most of the compile time. Unoptimised, without
  # debug information and with AddressSanitizer alone it compiles in a
  # third of the time; the libraries under test keep the build's -O1, line
  # tables and both sanitizers, and every report from them names its line.
  if(TARVELO_SANITIZE)
    target_compile_options(${target} PRIVATE ${TARVELO_TEST_CODE_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM tarvelo_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} tarvelo_test_main GTest::gtest)
  add_test(NAME ${folder}.${name} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit ${folder} ${ARG_LABELS})
  set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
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
