# The project tree of multi-project archives, read and written back.
if(TARGET ProjectTreeBench AND TARGET convcommon)
  target_link_libraries(ProjectTreeBench PRIVATE convcommon)
endif()
