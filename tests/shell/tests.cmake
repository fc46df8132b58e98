# The shell's windows on the offscreen platform: the shipped picture store
# of the program folder, the TLS account server and the indicator server of
# the local test server.
if(TARGET ostrashell)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # The program chooses the offscreen platform itself unless told otherwise
  # (the screenshots run it on xcb under Xvfb).
  # Pricing files of the tests are written by our model writer with the
  # engine's own code.
  ostra_tests(shell "ostrashell;ostratestserver;velafixture;velaengine_core;Qt6::Test")
  target_sources(shell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp)
  # The pricing dialogs open the shipped database and template model with
  # the engine library, as the program does.
  add_dependencies(shell_tests program_pictures program_data VelaEngine)
  target_compile_definitions(shell_tests PRIVATE OSTRA_FILES_ZIP="${OSTRA_FILES_ZIP}"
    OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>" OSTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
