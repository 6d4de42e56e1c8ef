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

# A Qt Test executable registered with CTest. Extra arguments: LIBS <targets...>
# LABELS <labels...> TIMEOUT <seconds> ENV <VAR=value...>
# Tests need no resource locks: every program a test starts runs in the test's own
# installation root, where its single-instance lock lives.
function(varnik_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test varnik_test_support)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # REQUIRED_FILES names the executable before it is built: scripts/test.sh builds a
  # stage's tests from CTest's listing (cmake/TestPrograms.cmake).
  # A fresh tree has no timings yet: the time-out stands in for them, so that CTest starts
  # the long tests first and the short ones run beside them.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;${T_ENV}"
    REQUIRED_FILES $<TARGET_FILE:${name}>)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
