# Paradox tables of pxlib, an independent implementation of the format,
# against our reader and writer. The CI preset asks for pxlib
# (OSTRA_REQUIRE_PXLIB), so that these tests cannot go missing there
# unnoticed; elsewhere they are left out when it is not installed.
option(OSTRA_REQUIRE_PXLIB "Fail the configuration when pxlib is missing" OFF)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PXLIB QUIET IMPORTED_TARGET pxlib)
endif()
if(PXLIB_FOUND)
  target_sources(platform_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pxlib/ParadoxPxlibTest.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/pxlib/PxlibTables.cpp)
  target_link_libraries(platform_tests PRIVATE PkgConfig::PXLIB)
elseif(OSTRA_REQUIRE_PXLIB)
  message(FATAL_ERROR "pxlib is needed for the Paradox tests (Debian package pxlib-dev; scripts/install-deps installs it)")
else()
  message(STATUS "pxlib not found: the Paradox tests against it are not built")
endif()
