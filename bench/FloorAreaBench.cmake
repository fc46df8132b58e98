# The floor-area dialog over a large project beside a standard item table;
# the engine library and the program folder of this build.
if(TARGET FloorAreaBench AND TARGET ostrashell AND TARGET velaengine_core)
  target_link_libraries(FloorAreaBench PRIVATE ostrashell velaengine_core)
  add_dependencies(FloorAreaBench program_pictures program_data VelaEngine)
  target_compile_definitions(FloorAreaBench PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>"
    OSTRA_PROGRAM_DIR="${OSTRA_PROGRAM_DIR}")
elseif(TARGET FloorAreaBench)
  set_target_properties(FloorAreaBench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
