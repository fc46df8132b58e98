# The grid setting's rule look-up and reader, beside the engine's parsers
# and the XML document on the same work.
if(TARGET GridSettingBench AND TARGET velaengine_core AND TARGET veladbgrid)
  target_link_libraries(GridSettingBench PRIVATE veladbgrid velaengine_core)
endif()
