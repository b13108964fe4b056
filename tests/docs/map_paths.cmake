# Checks that every path the map of the code (docs/architecture.md) names
# still exists, so that a move or a rename that leaves the map behind fails
# a test instead of misleading the next reader.
#
# A path is a backticked name that starts with one of the repository's top
# folders (`src/...`, `tools/...`, `tests/...`, `cmake/...`, `scripts/...`,
# `docs/...`, `cmd/...`, `proto/...`). A `*` matches as in a glob, so
# `src/yorn/yorn.*` asks for at least one file of that stem; a placeholder
# in angle brackets (`src/cli/<group>/...`) stands for any one folder. A
# bare file name (`partition_steps.h`, `link_tuner.*`) that follows a path
# on the same line is read in that path's folder (or in the path itself,
# when it names a folder), as the map writes a list of files in one folder.
#
# Run as: cmake -DSOURCE_DIR=<repository> [-DMAP=<file>] -P map_paths.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED MAP)
  set(MAP ${SOURCE_DIR}/docs/architecture.md)
endif()

# Whether `pattern` (relative to the repository, `*` and `<...>` allowed)
# names at least one file or folder.
function(path_exists pattern out)
  string(REGEX REPLACE "<[^>/]*>" "*" pattern "${pattern}")
  string(REGEX REPLACE "/$" "" pattern "${pattern}")
  if(pattern MATCHES "[*]")
    file(GLOB found LIST_DIRECTORIES true ${SOURCE_DIR}/${pattern})
  elseif(EXISTS ${SOURCE_DIR}/${pattern})
    set(found yes)
  else()
    set(found "")
  endif()
  if(found)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# One list element per line of the map; the characters that CMake's lists
# treat specially are set aside first.
file(READ ${MAP} text)
string(REPLACE ";" "," text "${text}")
string(REPLACE "[" "(" text "${text}")
string(REPLACE "]" ")" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(top_folders "src|tools|tests|cmake|scripts|docs|cmd|proto")
set(missing "")
set(checked 0)
foreach(line IN LISTS lines)
  string(REGEX MATCHALL "`[^`]+`" quoted "${line}")
  set(folder "")
  foreach(name IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${name}")
    if(name MATCHES "^(${top_folders})/[^ ]*$")
      set(path ${name})
      if(name MATCHES "/$")
        string(REGEX REPLACE "/$" "" folder "${name}")
      elseif(IS_DIRECTORY ${SOURCE_DIR}/${name})
        set(folder ${name})
      else()
        get_filename_component(folder ${name} DIRECTORY)
      endif()
    elseif(folder AND name MATCHES "^[a-z0-9_*]+([.][a-z*]+)+$")
      set(path ${folder}/${name})
    else()
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    path_exists("${path}" exists)
    if(NOT exists)
      list(APPEND missing "${path}")
    endif()
  endforeach()
endforeach()

if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "Paths named in ${MAP} that do not exist:\n  ${missing_text}")
endif()
message(STATUS "Every one of the ${checked} paths named in ${MAP} exists")
