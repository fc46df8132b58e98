ostra_tests(tarnlink tarnstorewriter)

# The export is tested through the loaded libraries, found where the build
# put them.
if(TARGET TarnlinkIntfTest)
  add_dependencies(TarnlinkIntfTest Tarnlink71999 Tarnlink52031)
  target_include_directories(TarnlinkIntfTest PRIVATE ${CMAKE_SOURCE_DIR}/Tarnlink)
  target_compile_definitions(TarnlinkIntfTest PRIVATE
    TARNLINK71999_PATH="$<TARGET_FILE:Tarnlink71999>"
    TARNLINK52031_PATH="$<TARGET_FILE:Tarnlink52031>")
endif()
if(TARGET TarnStoreToolTest)
  add_dependencies(TarnStoreToolTest tarnstore-tool)
  target_compile_definitions(TarnStoreToolTest PRIVATE TARNSTORE_TOOL_PATH="$<TARGET_FILE:tarnstore-tool>")
endif()
