# Tests of our engine: they link the engine's code directly, and one of them
# loads the shared library the way the binding does.
if(TARGET velaengine_core)
  ostra_tests(engine velaengine_core)
  add_dependencies(engine_tests VelaEngine)
  target_compile_definitions(engine_tests PRIVATE VELA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
endif()
