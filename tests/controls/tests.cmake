# Controls tests paint real widgets on the offscreen platform, and once more
# on an X server; the support library records painting and message boxes.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
file(GLOB _controls_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/controls/support/*.cpp)
add_library(controlstestsupport STATIC ${_controls_support})
target_include_directories(controlstestsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/controls/support)
target_link_libraries(controlstestsupport PUBLIC lumencontrols Qt6::Widgets)
ostra_qt_pch(controlstestsupport)

ostra_tests(controls "lumencontrols;controlstestsupport;Qt6::Test" XCB ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# The demo must keep running: it writes every page offscreen, and the font
# test reads its sample texts.
target_include_directories(controls_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/controlsdemo)
add_dependencies(controls_tests controlsdemo)
add_test(NAME ControlsDemo.WritesEveryPage
         COMMAND controlsdemo --shot ${CMAKE_CURRENT_BINARY_DIR}/controlsdemo-shots)
set_tests_properties(ControlsDemo.WritesEveryPage PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
