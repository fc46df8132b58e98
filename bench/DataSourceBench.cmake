# Data sources over the engine's own tables, beside a SQLite join.
if(TARGET DataSourceBench AND TARGET velaengine_core AND TARGET veladatamodel)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(DataSourceBench PRIVATE veladatamodel velaengine_core SQLite::SQLite3)
endif()
