# The pricing extraction runs the engine library as the program does; the
# other side is the sqlite3 command.
find_program(SQLITE3_PROGRAM sqlite3)
if(TARGET PricingBench)
  target_link_libraries(PricingBench PRIVATE sablelink velafixture velaengine_core)
  add_dependencies(PricingBench VelaEngine)
  target_compile_definitions(PricingBench PRIVATE
    OSTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>"
    OSTRA_SQLITE3="${SQLITE3_PROGRAM}")
endif()
