# quento_core_library(NAME SOURCES... [DEPENDS targets...])
# A core layer: a static library with includes from src/core, no QtWidgets.
function(quento_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/core)
  target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_DEPENDS})
endfunction()

# quento_add_test(NAME SOURCES... [DEPENDS targets...] [GUI])
# One QtTest executable per test class, registered with CTest.
# Tests of POSIX mechanisms themselves, left out of the Windows build: a pseudo-terminal
# (TestFComm), fork and resource limits (tst_reportfile), SIGKILL in mid-write
# (tst_journalrecovery), a fixture of symbolic and hard links (tst_inputguards).
set(QUENTO_POSIX_ONLY_TESTS TestFComm tst_reportfile tst_journalrecovery tst_inputguards)
function(quento_add_test name)
  if(WIN32 AND name IN_LIST QUENTO_POSIX_ONLY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test quento_testsupport ${ARG_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  # The kind of test, by its folder: `ctest -L fast` is the quick set to run while working.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^core/")
    set_tests_properties(${name} PROPERTIES LABELS "core;fast")
  elseif(folder STREQUAL "ui")
    set_tests_properties(${name} PROPERTIES LABELS "gui;fast")
  else()
    set_tests_properties(${name} PROPERTIES LABELS "process")
  endif()
endfunction()

# quento_slow_tests(NAME...): these talk over real links, wait out time-outs or store big data;
# they leave the `fast` set (labelled `slow` instead).
function(quento_slow_tests)
  foreach(name IN LISTS ARGN)
    if(TEST ${name})
      get_test_property(${name} LABELS labels)
      list(REMOVE_ITEM labels fast)
      list(APPEND labels slow)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endfunction()

# quento_label_tests(LABEL): labels the tests this folder registered with add_test itself.
function(quento_label_tests label)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(name IN LISTS tests)
    get_test_property(${name} LABELS labels)
    if(NOT labels)
      set_tests_properties(${name} PROPERTIES LABELS "${label}")
    endif()
  endforeach()
endfunction()
