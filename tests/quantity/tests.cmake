# The quantity road: extraction, extract-transform-load run, indicators and
# uploads, run against the test server with the engine and the reader
# libraries of the built program folder.
ostra_tests(quantity "etlprocess;tarnextract;tarnstorewriter;velafixture;ostratestserver;roadsamples" COMMA_LOCALE)
add_dependencies(quantity_tests program_data program_libraries)
target_compile_definitions(quantity_tests PRIVATE OSTRA_PROGRAM_DIR="${OSTRA_PROGRAM_DIR}"
  OSTRA_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/models")
