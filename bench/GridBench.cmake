# The grid benchmark paints real widgets offscreen, beside QTableView.
if(TARGET GridBench)
  target_link_libraries(GridBench PRIVATE lumencontrols)
endif()
