# Changes of an engine table beside its views.
if(TARGET ViewChangeBench AND TARGET velaengine_core)
  target_link_libraries(ViewChangeBench PRIVATE velaengine_core)
endif()
