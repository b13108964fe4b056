# qavo_library(<name> [FOLDERS <sub-folders...>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#              [TEST_DEPS <targets...>] [TESTS_APART <files...>])
#
# Builds every *.cc of the calling folder and of its FOLDERS, except
# *_test.cc, into the static library qavo_<name>, and every *_test.cc into
# the test binary qavo_<name>_tests (qavo_tests below), but the files
# TESTS_APART names (paths from the calling folder), which the caller puts
# into a test binary of their own. DEPS are part of the
# library's interface; PRIVATE_DEPS only of its implementation, so their
# compile definitions stay inside it (and it goes without the shared
# precompiled headers, which need the definitions of every other library).
# Our own code builds with warnings as errors; third-party headers come in as
# SYSTEM includes. -Wnull-dereference is left out: at -O2 GCC 12 reports it
# inside gRPC's and the standard library's inlined headers, where no change
# of ours can answer it. Clang (the fuzzing build) lacks GCC's -Wlogical-op
# and -Wduplicated-cond, and reports GCC 12's std::stable_sort for calling
# the library's own deprecated std::get_temporary_buffer; GCC's build still
# reports deprecated calls of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(compiler_warnings -Wlogical-op -Wduplicated-cond)
else()
  set(compiler_warnings -Wno-deprecated-declarations)
endif()
set(QAVO_WARNINGS -Wall -Wextra -Werror
    -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override -Wextra-semi
    ${compiler_warnings} -Wimplicit-fallthrough)

# Test binaries compile without optimisation: their sources (GoogleTest and
# GoogleMock expansions above all) take close to half of the build's compile
# time, unoptimised they compile in half that, and the code they exercise,
# the libraries, stays optimised. The precompiled headers of the tests are
# built the same way, as they must be to be used.
set(QAVO_TEST_COMPILE_OPTIONS ${QAVO_WARNINGS} -O0)

# The paths in the order of their file names, whatever folder holds each:
# a unity build batches a target's sources in this order, so a file keeps
# the batch mates it had when it moves into or out of a sub-folder.
function(qavo_sort_by_file_name out)
  set(keyed "")
  foreach(path ${ARGN})
    get_filename_component(file_name ${path} NAME)
    list(APPEND keyed "${file_name}|${path}")
  endforeach()
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*[|]" "")
  set(${out} ${keyed} PARENT_SCOPE)
endfunction()

# qavo_tests(<name> SOURCES <files...> DEPS <targets...> [TEST_PREFIX <prefix>])
#
# The test binary qavo_<name>_tests, whose cases CTest discovers with the
# label <name> (scripts/sanitize picks test binaries by it); they run in the
# calling folder, wherever their sources sit. TEST_PREFIX goes before the
# name of each case in CTest, for a binary whose cases another binary of the
# same build also holds.
function(qavo_tests name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;DEPS" ${ARGN})
  add_executable(qavo_${name}_tests ${ARG_SOURCES})
  target_compile_options(qavo_${name}_tests PRIVATE ${QAVO_TEST_COMPILE_OPTIONS})
  target_link_libraries(qavo_${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gmock_main)
  # The full path of the test data, so that the tests read it from any
  # working directory (TestData in testing/process/file_testing.h).
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/testdata)
    target_compile_definitions(qavo_${name}_tests PRIVATE QAVO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
  qavo_precompiled_headers(qavo_${name}_tests tests)
  gtest_discover_tests(qavo_${name}_tests
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       TEST_PREFIX "${ARG_TEST_PREFIX}"
                       DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name})
endfunction()

function(qavo_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;PRIVATE_DEPS;TEST_DEPS;TESTS_APART" ${ARGN})
  set(source_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(folder ${ARG_FOLDERS})
    list(APPEND source_globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cc)
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cc)
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${source_globs})
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_globs})
  qavo_sort_by_file_name(all_sources ${all_sources})
  qavo_sort_by_file_name(test_sources ${test_sources})
  set(sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM sources ${test_sources})
  endif()
  list(TRANSFORM ARG_TESTS_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(REMOVE_ITEM test_sources ${ARG_TESTS_APART})

  add_library(qavo_${name} STATIC ${sources})
  target_include_directories(qavo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qavo_${name} PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(qavo_${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_PRIVATE_DEPS)
    qavo_precompiled_headers(qavo_${name} library)
  endif()

  if(test_sources)
    qavo_tests(${name} SOURCES ${test_sources} DEPS qavo_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# qavo_benchmark(<name> SOURCES <files...> DEPS <targets...>)
#
# A Google Benchmark program, built when QAVO_BENCHMARKS is on.
function(qavo_benchmark name)
  if(QAVO_BENCHMARKS)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    qavo_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} benchmark::benchmark CLI11::CLI11)
  endif()
endfunction()

# qavo_program(<name> SOURCES <files...> DEPS <targets...>)
function(qavo_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  qavo_precompiled_headers(${name} library)
endfunction()

# qavo_server_allocator(<target>)
#
# The server's allocator, jemalloc, for the server and the benchmarks of its
# calls, of its fabric core and of its allocation search: a reply is built
# on one thread and freed on another, which the C library's allocator serves
# slowly. Sanitized builds keep the sanitizer's.
function(qavo_server_allocator target)
  if(TARGET PkgConfig::JEMALLOC)
    target_link_libraries(${target} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()

# qavo_runs_programs(<target> <programs...>)
#
# <target> starts the named programs of this build when it runs, so they are
# built with it. Only its link waits for them: its sources compile while the
# programs are still being built (add_dependencies would hold back every
# source of <target> until the programs are linked).
function(qavo_runs_programs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()
