# Message-box tests draw real Qt widgets on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

file(GLOB _velaui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Test.cpp)
foreach(_t ${_velaui_tests})
  get_filename_component(_name ${_t} NAME_WE)
  add_executable(${_name} ${_t})
  target_link_libraries(${_name} PRIVATE velaui testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OSTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endforeach()
