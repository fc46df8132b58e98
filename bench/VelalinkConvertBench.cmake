# The converter library end to end in a fresh host process (the
# VelalinkConvert driver), beside the sqlite3 command importing the same rows.
if(TARGET VelalinkConvertBench AND TARGET Velalink)
  add_executable(VelalinkConvert ${CMAKE_CURRENT_SOURCE_DIR}/VelalinkConvert.cpp)
  target_link_libraries(VelalinkConvert PRIVATE velacommon)
  add_dependencies(VelalinkConvertBench VelalinkConvert velalink_folder)
  target_link_libraries(VelalinkConvertBench PRIVATE velalink_core)
  target_include_directories(VelalinkConvertBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/velalink)
  target_compile_definitions(VelalinkConvertBench PRIVATE VELALINK_CONVERT_DRIVER="$<TARGET_FILE:VelalinkConvert>"
                                                           OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}")
endif()
