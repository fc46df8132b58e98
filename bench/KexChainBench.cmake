# Chains read as calculated fields through the engine's own code and checked
# as script expressions by the script language (which loads the engine).
if(TARGET KexChainBench AND TARGET velaengine_core)
  target_link_libraries(KexChainBench PRIVATE velaengine_core zest)
  if(TARGET VelaEngine)
    add_dependencies(KexChainBench VelaEngine)
    target_compile_definitions(KexChainBench PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
  endif()
endif()
