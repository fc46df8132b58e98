# The converter library for the outside budget software: its units, and the
# shared library loaded as an outside host loads it, each test from its own
# copy of the assembled library folder.
if(TARGET Velalink AND TARGET velalink_folder)
  ostra_tests(velalink "velalink_core")
  add_dependencies(velalink_tests velalink_folder)
  target_compile_definitions(velalink_tests PRIVATE OSTRA_CONVERTERS_DIR="${OSTRA_CONVERTERS_DIR}")
endif()
