# add_subdirectory() for every direct child directory that has a CMakeLists.txt,
# so that independent pieces (test groups, helper programs) can be added on their own.
function(varnik_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A Qt Test executable registered with CTest. Extra arguments:
#   SOURCES <files...>  LIBS <targets...>  LABELS <labels...>  TIMEOUT <seconds>  ENV <VAR=value...>
#   DEFINITIONS <NAME=value...>  compile definitions of the test
#   DEPENDS <targets...>  programs the test starts (built before it); those that this
#     build has no target for (an optional helper program) are passed over
#   XVFB  runs the test on a virtual X server of its own (xvfb-run -a), ended by timeout(1)
#     ten seconds before CTest's time-out so that the server goes with it;
#     XVFB_ARGS <args...> more arguments for xvfb-run
#   NEEDS <programs...>  programs the test needs on the PATH; without them the executable
#     is built but no test is registered (said once at configure time)
# Tests need no resource locks: every program a test starts runs in the test's own
# installation root, where its single-instance lock lives.
function(varnik_add_qtest name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEFINITIONS;DEPENDS;XVFB_ARGS;NEEDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test varnik_test_support)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  foreach(dependency ${T_DEPENDS})
    if(TARGET ${dependency})
      add_dependencies(${name} ${dependency})
    endif()
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()

  set(needs ${T_NEEDS})
  if(T_XVFB)
    list(APPEND needs xvfb-run timeout)
  endif()
  set(missing)
  foreach(program ${needs})
    string(MAKE_C_IDENTIFIER "VARNIK_PROGRAM_${program}" variable)
    find_program(${variable} ${program})
    if(NOT ${variable})
      list(APPEND missing ${program})
    endif()
    set(path_${program} ${${variable}})
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    message(STATUS "${name} left out: needs ${missing}")
    return()
  endif()

  set(platform offscreen)
  set(command ${name})
  if(T_XVFB)
    set(platform xcb)
    math(EXPR inner "${T_TIMEOUT} - 10")
    set(command ${path_timeout} ${inner} ${path_xvfb-run} -a ${T_XVFB_ARGS} $<TARGET_FILE:${name}>)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  # REQUIRED_FILES names the executable before it is built: scripts/test.sh builds a
  # stage's tests from CTest's listing (cmake/TestPrograms.cmake).
  # A fresh tree has no timings yet: the time-out stands in for them, so that CTest starts
  # the long tests first and the short ones run beside them.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;${T_ENV}"
    REQUIRED_FILES $<TARGET_FILE:${name}>)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
