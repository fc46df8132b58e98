# The record filter through the engine's own tables, beside SQLite.
if(TARGET RecordFilterBench AND TARGET velaengine_core)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(RecordFilterBench PRIVATE velaengine_core SQLite::SQLite3)
endif()
