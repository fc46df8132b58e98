# The quantity road: extraction, extract-transform-load run, indicators and
# uploads, run against the test server with the engine and the reader
# libraries of the built program folder.
ostra_tests(quantity etlprocess)
file(GLOB _quantity_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Test.cpp)
foreach(_t ${_quantity_tests})
  get_filename_component(_name ${_t} NAME_WE)
  target_link_libraries(${_name} PRIVATE tarnextract tarnstorewriter velafixture ostratestserver)
  add_dependencies(${_name} program_data program_libraries)
  target_compile_definitions(${_name} PRIVATE OSTRA_PROGRAM_DIR="${OSTRA_PROGRAM_DIR}"
    OSTRA_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/models")
endforeach()
