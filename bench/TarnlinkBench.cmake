find_package(SQLite3 REQUIRED)
target_link_libraries(TarnlinkBench PRIVATE tarnstorewriter Tarnlink71999 SQLite::SQLite3)
