# What an archive costs the zip reader is measured in a process of its own.
if(TARGET lumen_tests)
  add_executable(ZipLoadRun ${CMAKE_CURRENT_LIST_DIR}/ZipLoadRun.cpp)
  target_link_libraries(ZipLoadRun PRIVATE lumen)
  target_include_directories(ZipLoadRun PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  add_dependencies(lumen_tests ZipLoadRun)
  target_compile_definitions(lumen_tests PRIVATE ZIP_LOAD_RUN="$<TARGET_FILE:ZipLoadRun>")
endif()
