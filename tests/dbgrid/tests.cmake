# The grid setting and what stands on it without a window, over real engine
# models built from fixture definitions.
if(TARGET veladbgrid AND TARGET velaengine_core AND TARGET velafixture)
  ostra_tests(dbgrid "veladbgrid;velaengine_core;velafixture")
endif()
