# qavo_fuzz_target(<name> SOURCES <files...> CORPUS <dir> [DEPS <targets...>])
#
# A fuzz target: its sources, the first of which defines
# LLVMFuzzerTestOneInput, and the folder of its committed corpus. With
# QAVO_FUZZ on (clang only) it builds as a libFuzzer binary; otherwise it
# links with a small driver that runs each corpus file once. Either way CTest
# replays the corpus as the test <name>_corpus (label `fuzz`), and
# qavo_fuzz_targets builds every target.
#
# With QAVO_FUZZ on, CTest also has the test <name>_fuzzing (label
# `fuzzing`), which fuzzes for QAVO_FUZZ_SECONDS from the committed corpus:
# the inputs it finds go to <build>/fuzz/<name>/found, never into the source
# tree, and a crashing input is written beside them as crash-<hash>.
include_guard(GLOBAL)

set(QAVO_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target's <name>_fuzzing test runs")

if(QAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QAVO_FUZZ needs clang: libFuzzer comes with it")
  endif()
  # Coverage feedback for the code built after this point, the parsers under
  # test included; and line tables where the build type has no debug
  # information, so that a report gives each frame's file and line: measured
  # cold on two cores, they take the build from 140 s to 143 s.
  add_compile_options(-fsanitize=fuzzer-no-link $<$<CONFIG:Release,MinSizeRel>:-gline-tables-only>)
endif()

# The replay driver of the targets built without libFuzzer.
set(QAVO_FUZZ_REPLAY_MAIN ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)

function(qavo_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QAVO_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  qavo_precompiled_headers(${name} library)
  if(NOT TARGET qavo_fuzz_targets)
    add_custom_target(qavo_fuzz_targets)
  endif()
  add_dependencies(qavo_fuzz_targets ${name})

  if(QAVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${corpus})
    set(found ${CMAKE_BINARY_DIR}/fuzz/${name}/found)
    add_test(NAME ${name}_fuzzing
             COMMAND ${name} -max_total_time=${QAVO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 -create_missing_dirs=1 -artifact_prefix=${found}/ ${found} ${corpus})
    set_tests_properties(${name}_fuzzing PROPERTIES LABELS fuzzing)
  else()
    if(NOT TARGET qavo_fuzz_replay)
      add_library(qavo_fuzz_replay STATIC ${QAVO_FUZZ_REPLAY_MAIN})
      target_compile_options(qavo_fuzz_replay PRIVATE ${QAVO_WARNINGS})
    endif()
    target_link_libraries(${name} PRIVATE qavo_fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz)
endfunction()
