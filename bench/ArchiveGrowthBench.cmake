# Converter calls in child processes of their own over archives with large
# unused entries: the test project's writer and the library folder.
if(TARGET ArchiveGrowthBench AND TARGET Pewter)
  add_dependencies(ArchiveGrowthBench velalink_folder Pewter)
  target_link_libraries(ArchiveGrowthBench PRIVATE velalink_core)
  target_include_directories(ArchiveGrowthBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/velalink)
  target_compile_definitions(ArchiveGrowthBench PRIVATE OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}")
endif()
