# Hostile grid-setting files of doubling size, each read in a process of
# its own: time and peak memory per doubling.
if(TARGET GridSettingGrowthBench AND TARGET veladbgrid)
  target_link_libraries(GridSettingGrowthBench PRIVATE veladbgrid)
endif()
