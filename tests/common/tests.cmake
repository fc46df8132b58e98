# The pipeline's shared units: tests run the real HTTP client against the
# local test server and read the shipped default settings file.
ostra_tests(common ostracommon)
file(GLOB _common_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Test.cpp)
foreach(_t ${_common_tests})
  get_filename_component(_name ${_t} NAME_WE)
  target_link_libraries(${_name} PRIVATE ostratestserver)
  target_compile_definitions(${_name} PRIVATE OSTRA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
endforeach()
# The server-table reader fills tables of our engine.
if(TARGET OstraReadTableTest AND TARGET velaengine_core)
  target_link_libraries(OstraReadTableTest PRIVATE velaengine_core)
endif()
if(TARGET OstraKeychainStoreTest AND TARGET ostrakeychain)
  target_link_libraries(OstraKeychainStoreTest PRIVATE ostrakeychain)
endif()
