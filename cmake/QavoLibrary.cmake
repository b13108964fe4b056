# qavo_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Builds every *.cc of the calling folder, except *_test.cc, into the static
# library qavo_<name>, and every *_test.cc into the test binary
# qavo_<name>_tests, whose cases CTest discovers. Our own code builds with
# warnings as errors; third-party headers come in as SYSTEM includes.
set(QAVO_WARNINGS -Wall -Wextra -Werror)

function(qavo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  set(sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM sources ${test_sources})
  endif()

  add_library(qavo_${name} STATIC ${sources})
  target_include_directories(qavo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qavo_${name} PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(qavo_${name} PUBLIC ${ARG_DEPS} Threads::Threads)

  if(test_sources)
    add_executable(qavo_${name}_tests ${test_sources})
    target_compile_options(qavo_${name}_tests PRIVATE ${QAVO_WARNINGS})
    target_link_libraries(qavo_${name}_tests PRIVATE qavo_${name} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest GTest::gmock_main)
    gtest_discover_tests(qavo_${name}_tests
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# qavo_program(<name> SOURCES <files...> DEPS <targets...>)
function(qavo_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
