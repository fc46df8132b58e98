ostra_tests(tarnlink tarnstorewriter)

# The export is tested through the loaded libraries, found where the build
# put them.
add_dependencies(tarnlink_tests Tarnlink71999 Tarnlink52031 tarnstore-tool)
target_include_directories(tarnlink_tests PRIVATE ${CMAKE_SOURCE_DIR}/Tarnlink)
target_compile_definitions(tarnlink_tests PRIVATE
  TARNLINK71999_PATH="$<TARGET_FILE:Tarnlink71999>"
  TARNLINK52031_PATH="$<TARGET_FILE:Tarnlink52031>"
  TARNSTORE_TOOL_PATH="$<TARGET_FILE:tarnstore-tool>")
