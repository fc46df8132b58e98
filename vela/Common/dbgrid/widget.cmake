# The grid widget itself (Qt Widgets) builds a library of its own, so that
# the setting library above stays free of window code.
set(_dbgrid_widget_units VelaDBCustomGrid VelaDBCustomGridEvents VelaDBGrid VelaGridDataSource VelaDBActns
  VelaGridFilterDataSource VelaDBGridFilterEditor VelaAutoClipbrdRule VelaFieldValueList VelaDBGridPasteHelper
  VelaMemoDialog)
set(_dbgrid_widget_srcs)
foreach(_unit ${_dbgrid_widget_units})
  list(REMOVE_ITEM _dbgrid_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}.cpp)
    list(APPEND _dbgrid_widget_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}.cpp)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}.h)
      list(APPEND _dbgrid_widget_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}.h)
    endif()
  endif()
endforeach()
if(_dbgrid_widget_srcs)
  add_library(veladbgridui STATIC ${_dbgrid_widget_srcs})
  set_target_properties(veladbgridui PROPERTIES AUTOMOC ON)
  target_link_libraries(veladbgridui PUBLIC veladbgrid lumencontrols)
endif()
