# The view grid benchmark paints real widgets offscreen, beside QTableView
# and QTreeView.
if(TARGET ViewGridBench)
  target_link_libraries(ViewGridBench PRIVATE lumencontrols)
endif()
