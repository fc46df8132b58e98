# Expressions over records and tables and the query dialect: the engine's
# code directly, with models built from compact fixture definitions.
if(TARGET velaengine_core AND TARGET velafixture)
  ostra_tests(engineexpr "velaengine_core;velafixture")
endif()
