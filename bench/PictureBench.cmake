# The picture store of the program folder that the build writes.
if(TARGET PictureBench AND TARGET ostrashellbase)
  target_link_libraries(PictureBench PRIVATE ostrashellbase)
  add_dependencies(PictureBench program_pictures)
  target_compile_definitions(PictureBench PRIVATE OSTRA_PROGRAM_DIR="${CMAKE_BINARY_DIR}/program")
endif()
