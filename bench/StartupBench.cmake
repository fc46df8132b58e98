# Whole processes: the program and a minimal Qt program beside it.
if(TARGET StartupBench AND TARGET Ostra)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(StartupBaseline ${CMAKE_CURRENT_SOURCE_DIR}/StartupBaseline.cpp)
  target_link_libraries(StartupBaseline PRIVATE Qt6::Widgets)
  add_dependencies(StartupBench Ostra StartupBaseline)
  target_compile_definitions(StartupBench PRIVATE OSTRA_PROGRAM="$<TARGET_FILE:Ostra>"
    OSTRA_BASELINE="$<TARGET_FILE:StartupBaseline>")
elseif(TARGET StartupBench)
  set_target_properties(StartupBench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
