# Rows moved by a transfer rule beside SQLite, the model snapshot beside the
# model file.
if(TARGET DataTransferBench AND TARGET velaengine_core AND TARGET veladatamodel)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(DataTransferBench PRIVATE veladatamodel velaengine_core SQLite::SQLite3)
endif()
