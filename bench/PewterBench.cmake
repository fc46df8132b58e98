# Multi-project archives through the loaded converter libraries: the ".cby"
# road beside the same units one by one, and the re-pricing converter.
if(TARGET PewterBench AND TARGET Pewter)
  add_dependencies(PewterBench velalink_folder)
  target_link_libraries(PewterBench PRIVATE velalink_core)
  target_include_directories(PewterBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/velalink)
  target_compile_definitions(PewterBench PRIVATE OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}")
endif()
