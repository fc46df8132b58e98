# The data model layer over real engine models built from fixture
# definitions.
if(TARGET velaengine_core AND TARGET velafixture AND TARGET veladatamodel)
  set(_datamodel_libs veladatamodel velaengine_core velafixture)
  if(TARGET veladb)
    list(APPEND _datamodel_libs veladb)
  endif()
  ostra_tests(datamodel "${_datamodel_libs}")
endif()
if(TARGET datamodel_tests)
  # Test objects with Qt properties for the component-state handlers.
  set_target_properties(datamodel_tests PROPERTIES AUTOMOC ON)
endif()
