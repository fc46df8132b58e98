# The data-bound grid over engine tables, painted offscreen beside
# QTableView, and its title-click sort beside std::stable_sort.
if(TARGET DBGridBench AND TARGET veladbgridui AND TARGET velaengine_core)
  target_link_libraries(DBGridBench PRIVATE veladbgridui velaengine_core)
endif()
