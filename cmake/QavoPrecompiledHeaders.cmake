# Precompiled headers: the standard library and the protobuf runtime
# headers that every generated *.pb.h includes, compiled once for the
# libraries and programs (qavo_pch_library) and once more with GoogleTest and
# GoogleMock for the tests (qavo_pch_tests), then reused by every target of
# that kind (qavo_precompiled_headers); the generated code has its own.
# GCC uses a precompiled header only when the compile definitions that its
# headers read match exactly, so each carrier target links what its users
# link; a target with such definitions of its own goes without (with
# -Winvalid-pch and -Werror, a mismatch fails the build instead of going
# unnoticed). A definition no precompiled header reads, such as the tests'
# data folder, leaves it usable.
#
# The set is kept small on purpose: at -O2 code generation dominates each
# unit, and a larger set (fmt, nlohmann-json, gRPC) made every unit load a
# 270 MB header for no measurable gain.
#
# On for unity builds (the default of scripts/build), where a missing include
# goes unnoticed anyway; off otherwise, so that a build of one file per unit
# still catches one.
include_guard(GLOBAL)

option(QAVO_PRECOMPILED_HEADERS "Precompile the standard library and protobuf headers" ${CMAKE_UNITY_BUILD})

set(QAVO_PCH_STANDARD_HEADERS
    <algorithm> <array> <atomic> <charconv> <chrono> <cstddef> <cstdint> <cstdlib> <cstring> <expected>
    <filesystem> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stop_token>
    <string> <string_view> <system_error> <thread> <unordered_map> <utility> <variant> <vector>)
# What every generated *.pb.h includes.
set(QAVO_PCH_PROTOBUF_HEADERS
    <google/protobuf/arena.h> <google/protobuf/arenastring.h> <google/protobuf/descriptor.h>
    <google/protobuf/extension_set.h> <google/protobuf/generated_enum_reflection.h>
    <google/protobuf/generated_message_bases.h> <google/protobuf/generated_message_reflection.h>
    <google/protobuf/generated_message_util.h> <google/protobuf/io/coded_stream.h> <google/protobuf/map.h>
    <google/protobuf/map_entry.h> <google/protobuf/map_field_inl.h> <google/protobuf/message.h>
    <google/protobuf/metadata_lite.h> <google/protobuf/repeated_field.h> <google/protobuf/unknown_field_set.h>)
set(QAVO_PCH_LIBRARY_HEADERS ${QAVO_PCH_STANDARD_HEADERS} ${QAVO_PCH_PROTOBUF_HEADERS})

if(QAVO_PRECOMPILED_HEADERS)
  # ccache reuses what was compiled with a precompiled header only with this
  # sloppiness (the header is given with -include, as it must be).
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()

  # cpp-httplib's definitions (its TLS and compression support) on every
  # target, whether it uses the library or not, so that all share one set of
  # definitions and one precompiled header.
  add_compile_options(${HTTPLIB_CFLAGS_OTHER})

  set(carrier_source ${CMAKE_BINARY_DIR}/qavo_pch.cc)
  if(NOT EXISTS ${carrier_source})
    file(WRITE ${carrier_source} "// Carries the precompiled headers; compiles to nothing.\n")
  endif()

  add_library(qavo_pch_library STATIC ${carrier_source})
  target_compile_options(qavo_pch_library PRIVATE ${QAVO_WARNINGS})
  target_link_libraries(qavo_pch_library PRIVATE fmt::fmt protobuf::libprotobuf gRPC::grpc++)
  target_precompile_headers(qavo_pch_library PRIVATE ${QAVO_PCH_LIBRARY_HEADERS})

  add_library(qavo_pch_tests STATIC ${carrier_source})
  target_compile_options(qavo_pch_tests PRIVATE ${QAVO_TEST_COMPILE_OPTIONS})
  target_link_libraries(qavo_pch_tests PRIVATE fmt::fmt protobuf::libprotobuf gRPC::grpc++
                        GTest::gmock GTest::gtest)
  target_precompile_headers(qavo_pch_tests PRIVATE ${QAVO_PCH_LIBRARY_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
endif()

# qavo_precompiled_headers(<target> library|tests)
function(qavo_precompiled_headers target kind)
  if(QAVO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM qavo_pch_${kind})
  endif()
endfunction()
