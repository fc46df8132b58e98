# The script language, checked against the engine library loaded as the
# program loads it (the environment variable names the library file).
if(TARGET zest AND TARGET VelaEngine)
  ostra_tests(zest zest)
  add_dependencies(zest_tests VelaEngine)
  target_compile_definitions(zest_tests PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
endif()
