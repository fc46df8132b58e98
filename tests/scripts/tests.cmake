# The project's scripts, on copies in folders of their own: scripts/run
# lets one run at a time own build/demo.
add_test(NAME ScriptsRunLock COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/RunLockTest.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(ScriptsRunLock PROPERTIES TIMEOUT 60)
add_test(NAME ScriptsRunKilled COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/RunKilledTest.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(ScriptsRunKilled PROPERTIES TIMEOUT 240)
add_test(NAME ScriptsRunArguments COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/RunArgumentsTest.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(ScriptsRunArguments PROPERTIES TIMEOUT 700)
