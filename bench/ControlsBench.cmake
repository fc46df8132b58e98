# The controls benchmarks draw nothing but need a QApplication (offscreen).
if(TARGET ControlsBench)
  target_link_libraries(ControlsBench PRIVATE lumencontrols)
endif()
