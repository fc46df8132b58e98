# The pipeline's shared units: tests run the real HTTP client against the
# local test server and read the shipped default settings file.
set(_common_libs ostracommon ostratestserver)
if(TARGET velaengine_core)
  # The server-table reader fills tables of our engine.
  list(APPEND _common_libs velaengine_core)
endif()
if(TARGET ostrakeychain)
  list(APPEND _common_libs ostrakeychain)
endif()
ostra_tests(common "${_common_libs}")
target_compile_definitions(common_tests PRIVATE OSTRA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
