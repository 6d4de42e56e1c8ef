# Lists what a selection of tests runs, so that a test stage builds those files (and,
# through their CMake dependencies, the programs the tests start) and nothing else.
#
#   ctest --test-dir BUILD -N --show-only=json-v1 [-L ...] [-LE ...] > tests.json
#   cmake -DBUILD_DIR=BUILD -DTESTS_JSON=tests.json -DOUT=files.txt -P TestPrograms.cmake
#
# OUT gets one build path per line, relative to BUILD_DIR, for every selected test:
#   - the arguments of its command that lie in the build tree (the executable, or the
#     program that a wrapper such as xvfb-run starts); CTest lists a command only once
#     its executable exists, so on a fresh tree also
#   - its REQUIRED_FILES in the build tree (varnik_add_qtest and varnik_add_fuzzer set
#     them to the test's executable), or else
#   - its name, which is also the name of its executable target by convention.
# Entries that name nothing the build makes (corpus or scratch directories) are for the
# caller to drop.
cmake_minimum_required(VERSION 3.19)

foreach(var BUILD_DIR TESTS_JSON OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TestPrograms.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${TESTS_JSON}" json)
# The tree as CMake names it in test commands (which may differ from BUILD_DIR by symbolic links).
file(STRINGS "${BUILD_DIR}/CMakeCache.txt" build REGEX "^CMAKE_CACHEFILE_DIR:INTERNAL=")
string(REPLACE "CMAKE_CACHEFILE_DIR:INTERNAL=" "" build "${build}")
set(prefix "${build}/")
string(LENGTH "${prefix}" prefix_length)

# Appends to 'found' every element of the JSON array at the given path that lies in the build tree.
function(add_build_paths)
  string(JSON count ERROR_VARIABLE error LENGTH "${json}" ${ARGN})
  if(error OR count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON item GET "${json}" ${ARGN} ${i})
    string(FIND "${item}" "${prefix}" at)
    if(at EQUAL 0)
      string(SUBSTRING "${item}" ${prefix_length} -1 relative)
      list(APPEND found "${relative}")
    endif()
  endforeach()
  set(found "${found}" PARENT_SCOPE)
endfunction()

set(files "")
string(JSON test_count ERROR_VARIABLE error LENGTH "${json}" tests)
if(error)
  message(FATAL_ERROR "no test listing in ${TESTS_JSON}: ${error}")
endif()
if(test_count GREATER 0)
  math(EXPR last_test "${test_count} - 1")
  foreach(t RANGE ${last_test})
    set(found "")
    add_build_paths(tests ${t} command)
    string(JSON property_count ERROR_VARIABLE error LENGTH "${json}" tests ${t} properties)
    if(NOT error AND property_count GREATER 0)
      math(EXPR last_property "${property_count} - 1")
      foreach(p RANGE ${last_property})
        string(JSON property GET "${json}" tests ${t} properties ${p} name)
        if(property STREQUAL "REQUIRED_FILES")
          add_build_paths(tests ${t} properties ${p} value)
        endif()
      endforeach()
    endif()
    if(NOT found)
      string(JSON found GET "${json}" tests ${t} name)
    endif()
    list(APPEND files ${found})
  endforeach()
endif()

list(REMOVE_DUPLICATES files)
list(JOIN files "\n" text)
file(WRITE "${OUT}" "${text}\n")
