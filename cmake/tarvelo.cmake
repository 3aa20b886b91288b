# Helpers shared by the folder builds.

# tarvelo_library(name sources... DEPENDS libs...): one static library per
# source folder, with the warnings every target of ours compiles with.
function(tarvelo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  # Some subsystems call each other both ways (the database and the server
  # process, the SIP stack and the call ports); the linker then needs the
  # group of static libraries repeated until every symbol is found.
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endfunction()

# tarvelo_test(folder name sources... DEPENDS libs... [LABELS ...] [LINKED]):
# a GoogleTest program registered with CTest as <folder>.<name>; LINKED
# links it through tarvelo_linked_group.
function(tarvelo_test folder name)
  cmake_parse_arguments(ARG "LINKED" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  set(target test_${folder}_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} tarvelo_test_main GTest::gtest)
  add_test(NAME ${folder}.${name} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(labels unit ${folder} ${ARG_LABELS})
  set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
  if(ARG_LINKED)
    tarvelo_linked_group(${target})
  endif()
endfunction()

# tarvelo_linked_group(targets...): links each target with the libraries of
# TARVELO_LINKED_LIBRARIES as one group, so symbols that lead back and forth
# between them are found in one pass.
function(tarvelo_linked_group)
  string(REPLACE ";" "," group "${TARVELO_LINKED_LIBRARIES}")
  foreach(target ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endforeach()
endfunction()
