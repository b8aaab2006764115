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
endfunction()
