# The re-pricing converter: its units with a scripted budget engine, and the
# shared library loaded as an outside host loads it, from a copy of the
# assembled library folder (libPewter.so beside libVelalink.so).
if(TARGET Pewter AND TARGET velalink_folder)
  ostra_tests(pewter "pewter_core")
  add_dependencies(pewter_tests velalink_folder)
  target_include_directories(pewter_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/velalink)
  target_compile_definitions(pewter_tests PRIVATE OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}")
  # One converter call in a process of its own, for the tests that measure
  # what a call costs.
  add_executable(ConverterCall ${CMAKE_CURRENT_SOURCE_DIR}/pewter/ConverterCall.cpp)
  target_link_libraries(ConverterCall PRIVATE velacommon)
  target_include_directories(ConverterCall PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  add_dependencies(pewter_tests ConverterCall)
  target_compile_definitions(pewter_tests PRIVATE CONVERTER_CALL="$<TARGET_FILE:ConverterCall>")
endif()
