# The pricing road: tests run the engine library as the program does, the
# local test server for the indicator server, and a stand-in converter
# library loaded from the program folder.
if(TARGET sablelink AND TARGET velafixture AND TARGET velaengine_core AND TARGET VelaEngine)
  add_library(ExportCorvinStub SHARED ${CMAKE_CURRENT_LIST_DIR}/ExportCorvinStub.cpp)
  set_target_properties(ExportCorvinStub PROPERTIES OUTPUT_NAME ExportCorvin08QD
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sablelink/stub)
  target_link_libraries(ExportCorvinStub PRIVATE ${CMAKE_DL_LIBS})
  target_include_directories(ExportCorvinStub PRIVATE ${PROJECT_SOURCE_DIR}/vela/Common)

  ostra_tests(sablelink "sablelink;velafixture;velaengine_core;ostratestserver;roadsamples" COMMA_LOCALE)
  add_dependencies(sablelink_tests VelaEngine ExportCorvinStub)
  target_compile_definitions(sablelink_tests PRIVATE
    OSTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>"
    OSTRA_CONVERTER_STUB="$<TARGET_FILE:ExportCorvinStub>")
endif()
