# Expressions over records and tables and the query dialect: the engine's
# code directly, with models built from compact fixture definitions.
if(TARGET velaengine_core AND TARGET velafixture)
  ostra_tests(engineexpr "velaengine_core;velafixture")
  # Hostile cases run one to a process by a program of their own, which
  # also checks scripts (the script language loads the engine library).
  if(TARGET zest AND TARGET VelaEngine)
    add_executable(HostileExprRun ${CMAKE_CURRENT_LIST_DIR}/HostileExprRun.cpp)
    target_link_libraries(HostileExprRun PRIVATE velaengine_core zest)
    target_include_directories(HostileExprRun PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    add_dependencies(HostileExprRun VelaEngine)
    target_compile_definitions(HostileExprRun PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
    add_dependencies(engineexpr_tests HostileExprRun)
    target_compile_definitions(engineexpr_tests PRIVATE OSTRA_HOSTILE_RUN="$<TARGET_FILE:HostileExprRun>")
  endif()
endif()
