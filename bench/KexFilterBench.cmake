find_package(SQLite3 REQUIRED)
target_link_libraries(KexFilterBench PRIVATE kex SQLite::SQLite3)
