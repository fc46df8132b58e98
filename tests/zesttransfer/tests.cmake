# Expressions written out as T-SQL, parsed by the engine library loaded as
# the program loads it; the models of the statistics come from fixtures.
if(TARGET zest AND TARGET VelaEngine AND TARGET velafixture)
  ostra_tests(zesttransfer "zest;velafixture")
  add_dependencies(zesttransfer_tests VelaEngine)
  target_compile_definitions(zesttransfer_tests PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
endif()
