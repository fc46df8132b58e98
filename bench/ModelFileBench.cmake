# The model-file benchmark reads through the engine's own code and compares
# with libxml2 parsing the same file.
if(TARGET ModelFileBench AND TARGET velaengine_core)
  target_link_libraries(ModelFileBench PRIVATE velaengine_core)
  find_package(LibXml2 REQUIRED)
  target_link_libraries(ModelFileBench PRIVATE LibXml2::LibXml2)
endif()
