# The zip benchmark starts our extraction as a fresh process, as it starts
# unzip: the driver is a program of its own.
if(TARGET ZipBench)
  add_executable(ZipExtract ${CMAKE_CURRENT_SOURCE_DIR}/ZipExtract.cpp)
  target_link_libraries(ZipExtract PRIVATE velacommon)
  add_dependencies(ZipBench ZipExtract)
  target_compile_definitions(ZipBench PRIVATE ZIP_EXTRACT_DRIVER="$<TARGET_FILE:ZipExtract>")
endif()
