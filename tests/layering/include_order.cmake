# Checks that each library under src/ includes only from itself and from the
# libraries below it, in the dependency order of the code base:
#
#   proto <- schema <- model <- logging <- app <- metrics <- rpc, agent
#   http <- metrics
#   model <- fabric;  fabric, agent <- yorn
#   app <- security;  logging <- storage;  yorn, storage <- controller
#   controller <- discovery, clustertest;  discovery, clustertest, rpc, security <- server
#   app, fabric <- cli
#   base is below everything; testing, the shared test helpers, may use all.
#
# Tests (*_test.cc) and benchmarks (the sources in a bench/ folder) may
# also include the shared test helpers and the simulated fleet; test helpers
# (*_testing.h) live in src/testing only. A folder under src/
# that has no place in the order fails the check, so that a new library is
# placed before it grows. Generated headers (*.pb.h) count as "proto".
#
# Run as: cmake -DSOURCE_DIR=<repository> -P include_order.cmake
cmake_minimum_required(VERSION 3.25)

# The libraries each one builds on directly.
set(builds_on_base "")
set(builds_on_http base)
set(builds_on_proto base)
set(builds_on_schema proto)
set(builds_on_model schema)
set(builds_on_logging model)
set(builds_on_app logging)
set(builds_on_metrics app http)
set(builds_on_rpc metrics)
set(builds_on_agent metrics)
set(builds_on_fabric model)
set(builds_on_yorn fabric agent)
set(builds_on_security app)
set(builds_on_storage logging)
set(builds_on_controller yorn storage)
set(builds_on_discovery controller)
set(builds_on_clustertest controller)
set(builds_on_server discovery clustertest rpc security)
set(builds_on_cli app fabric)

# below_<library>: every library under it, by following builds_on_ down.
function(collect_below library out)
  set(found "")
  set(pending ${builds_on_${library}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST found)
      list(APPEND found ${next})
      list(APPEND pending ${builds_on_${next}})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The library a quoted include names: its first path element, or "proto"
# for a generated header.
function(included_library include out)
  if(include MATCHES "\\.pb\\.h$")
    set(${out} proto PARENT_SCOPE)
  elseif(include MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(violations "")
file(GLOB libraries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(library ${libraries})
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/src/${library} OR library STREQUAL "testing")
    continue()
  endif()
  if(NOT DEFINED builds_on_${library})
    list(APPEND violations "src/${library} has no place in the dependency order (tests/layering/include_order.cmake)")
    continue()
  endif()
  collect_below(${library} below)

  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/${library}/*.h ${SOURCE_DIR}/src/${library}/*.cc)
  foreach(source ${sources})
    if(source MATCHES "_testing\\.(h|cc)$")
      list(APPEND violations "${source} is a test helper: test helpers live in src/testing")
    endif()
    set(allowed ${library} ${below})
    if(source MATCHES "_test\\.cc$")
      list(APPEND allowed testing yorn-sim)
    elseif(source MATCHES "/bench/")
      list(APPEND allowed testing yorn-sim)
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" include "${line}")
      included_library("${include}" used)
      if(used STREQUAL "" OR used IN_LIST allowed)
        continue()
      endif()
      if(below)
        list(JOIN below ", " below_text)
        list(APPEND violations "${source} includes \"${include}\": ${library} builds only on ${below_text}")
      else()
        list(APPEND violations "${source} includes \"${include}\": ${library} builds on no other library")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the dependency order:\n  ${text}")
endif()
message(STATUS "Every include under src/ follows the dependency order")
