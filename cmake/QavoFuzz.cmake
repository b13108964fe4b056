# qavo_fuzz_target(<name> SOURCE <file> CORPUS <dir> [DEPS <targets...>])
#
# A fuzz target: one source file that defines LLVMFuzzerTestOneInput, and
# the folder of its committed corpus. With QAVO_FUZZ on (clang only) it
# builds as a libFuzzer binary; otherwise it links with a small driver that
# runs each corpus file once. Either way CTest replays the corpus as the
# test <name>_corpus.
include_guard(GLOBAL)

if(QAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QAVO_FUZZ needs clang: libFuzzer comes with it")
  endif()
  # Coverage feedback for the code built after this point, the parsers under
  # test included.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The replay driver of the targets built without libFuzzer.
set(QAVO_FUZZ_REPLAY_MAIN ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)

function(qavo_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

  add_executable(${name} ${ARG_SOURCE})
  target_compile_options(${name} PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  qavo_precompiled_headers(${name} library)
  if(QAVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${corpus})
  else()
    if(NOT TARGET qavo_fuzz_replay)
      add_library(qavo_fuzz_replay STATIC ${QAVO_FUZZ_REPLAY_MAIN})
      target_compile_options(qavo_fuzz_replay PRIVATE ${QAVO_WARNINGS})
    endif()
    target_link_libraries(${name} PRIVATE qavo_fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
  endif()
endfunction()
