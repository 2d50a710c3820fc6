# sbc_layer(NAME DEPS... [SUBDIRS DIR...]): a static library of every .cpp in the calling folder and in
# the named sub-folders (other sub-folders excluded),
# compiled with the project's warnings, includable from the project root as "<folder>/<Header>.h".
function(sbc_layer name)
  cmake_parse_arguments(LAYER "" "" "SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(subdir ${LAYER_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${subdir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    # A layer with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${LAYER_UNPARSED_ARGUMENTS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${LAYER_UNPARSED_ARGUMENTS})
  sbc_warnings(${name})
endfunction()

function(sbc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# sbc_unit_tests(NAME LIBS... [LABEL label]): one GoogleTest binary of every .cpp in the calling folder.
# Its tests carry the CTest label "unit" (fast, no peers: `ctest -L unit` runs them in seconds) unless
# the folder names another: "integration" for tests that drive real peers or wait on real timers, with
# "-threads" appended for tests that run threads against each other (`make tsan` runs `-L threads`;
# ctest reads -L as a regular expression, so "unit-threads" also runs with `-L unit`). With
# LOOPBACK_ONLY every test of the binary runs in a network namespace that has only loopback, for tests
# whose system joins multicast groups on every interface.
function(sbc_unit_tests name)
  cmake_parse_arguments(TESTS "LOOPBACK_ONLY" "LABEL" "" ${ARGN})
  if(NOT TESTS_LABEL)
    set(TESTS_LABEL unit)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${TESTS_UNPARSED_ARGUMENTS} GTest::gtest GTest::gtest_main GTest::gmock)
  sbc_warnings(${name})
  if(TESTS_LOOPBACK_ONLY)
    # GoogleTest's discovery runs the tests through the target's emulator.
    set_target_properties(${name} PROPERTIES
                          CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/in_loopback_namespace.sh)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${TESTS_LABEL})
endfunction()
