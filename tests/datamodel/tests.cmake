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
if(TARGET datamodel_tests)
  # A library that a pasted model names as its trigger library: the tests
  # check that nothing loads it.
  add_library(datamodel_trigger_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/probe/TriggerProbe.cpp)
  add_dependencies(datamodel_tests datamodel_trigger_probe)
  target_compile_definitions(datamodel_tests PRIVATE
    OSTRA_TEST_TRIGGER_LIBRARY="$<TARGET_FILE:datamodel_trigger_probe>")
  target_link_libraries(datamodel_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
