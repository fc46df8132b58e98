# The data-bound grid widget over real engine models built from fixture
# definitions, painted offscreen and once more on an X server.
if(TARGET veladbgridui AND TARGET velaengine_core AND TARGET velafixture AND TARGET controlstestsupport)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  ostra_tests(dbgridui "veladbgridui;velaengine_core;velafixture;controlstestsupport;Qt6::Test" XCB ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
# The grid builds its own small models (the filter row's) through the
# program's default engine, the library file.
if(TARGET dbgridui_tests AND TARGET VelaEngine)
  add_dependencies(dbgridui_tests VelaEngine)
  target_compile_definitions(dbgridui_tests PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
endif()
# A model that counts its command fetches, compiled apart from the grid's
# headers.
if(TARGET dbgridui_tests)
  target_sources(dbgridui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/dbgridui/CommandModel.cpp)
endif()
if(TARGET dbgridui_tests)
  # Test actions of a form are Qt classes of their own.
  set_target_properties(dbgridui_tests PROPERTIES AUTOMOC ON)
endif()
