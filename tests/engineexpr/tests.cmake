# Expressions over records and tables and the query dialect: the engine's
# code directly, with models built from compact fixture definitions.
if(TARGET velaengine_core AND TARGET velafixture)
  ostra_tests(engineexpr velaengine_core)
  file(GLOB _expr_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Test.cpp)
  foreach(_t ${_expr_tests})
    get_filename_component(_name ${_t} NAME_WE)
    target_link_libraries(${_name} PRIVATE velafixture)
  endforeach()
endif()
