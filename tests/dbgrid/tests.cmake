# The grid setting and what stands on it without a window, over real engine
# models built from fixture definitions.
if(TARGET veladbgrid AND TARGET velaengine_core AND TARGET velafixture)
  ostra_tests(dbgrid "veladbgrid;velaengine_core;velafixture")
endif()

# Reads one setting file in a process of its own, for the tests that
# measure a read's time and peak memory.
if(TARGET dbgrid_tests)
  add_executable(SettingReadProbe ${CMAKE_CURRENT_LIST_DIR}/SettingReadProbe.cpp)
  target_link_libraries(SettingReadProbe PRIVATE veladbgrid)
  target_include_directories(SettingReadProbe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  add_dependencies(dbgrid_tests SettingReadProbe)
  target_compile_definitions(dbgrid_tests PRIVATE SETTING_READ_PROBE="$<TARGET_FILE:SettingReadProbe>")
endif()
