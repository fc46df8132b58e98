# Converter calls in child processes of their own (the ConverterCall driver)
# over archives with large unused or declared entries: the test project's
# writer and the library folder.
if(TARGET ArchiveGrowthBench AND TARGET Pewter)
  add_dependencies(ArchiveGrowthBench velalink_folder Pewter)
  target_link_libraries(ArchiveGrowthBench PRIVATE velalink_core)
  target_include_directories(ArchiveGrowthBench PRIVATE ${PROJECT_SOURCE_DIR}/tests/velalink
                                                        ${PROJECT_SOURCE_DIR}/tests/support)
  # The test build makes the same driver.
  if(NOT TARGET ConverterCall)
    add_executable(ConverterCall ${PROJECT_SOURCE_DIR}/tests/pewter/ConverterCall.cpp)
    target_link_libraries(ConverterCall PRIVATE velacommon)
    target_include_directories(ConverterCall PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
  add_dependencies(ArchiveGrowthBench ConverterCall)
  target_compile_definitions(ArchiveGrowthBench PRIVATE OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}"
                                                        CONVERTER_CALL="$<TARGET_FILE:ConverterCall>")
endif()
