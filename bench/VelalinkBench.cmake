# The converter's project tables through the data module, beside SQLite
# reading the same rows in the same orders.
if(TARGET VelalinkBench AND TARGET velalink_core)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(VelalinkBench PRIVATE velalink_core SQLite::SQLite3)
  target_include_directories(VelalinkBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/velalink)
endif()
