# The floor-area dialog over real models made from the shipped quantity
# template, its shipped grid setting, and the local indicator server for the
# category list; the quantity road through the main window against the
# test servers.
if(TARGET ostrashell)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ostra_tests(floorarea "ostrashell;ostratestserver;velafixture;velaengine_core;roadsamples;Qt6::Test" XCB XCB_SHARDS 3
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # The quantity road's program folder is made as the shell's road tests make it.
  target_include_directories(floorarea_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sablelink)
  target_sources(floorarea_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell/LeakSuppressions.cpp)
  ostra_wm_test(floorarea_tests "FloorAreaWindowManagerTest.*" "")
  add_dependencies(floorarea_tests program_pictures program_data program_libraries VelaEngine velaclipboard_peer)
  # Another program owning the desktop's clipboard on the X display.
  target_compile_definitions(floorarea_tests PRIVATE VELA_CLIPBOARD_PEER="$<TARGET_FILE:velaclipboard_peer>")
  target_compile_definitions(floorarea_tests PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>"
    OSTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTRA_PROGRAM_DIR="${OSTRA_PROGRAM_DIR}")
endif()
