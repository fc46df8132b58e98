# Stand-in engine libraries for the binding's tests. One source makes the
# variants; the tests copy them to files of their own, so that every test
# loads fresh libraries. They must be unloadable: a library defining a
# GNU-unique symbol (inline static members such as interface identifiers)
# stays in memory for good once another copy binds to it, hence the flag,
# and they take no code from the program's libraries, only declarations.
set(_stub_dir ${CMAKE_CURRENT_BINARY_DIR}/vela/stubs)
foreach(_variant Engine ShareOnly NoEntry Default)
  add_library(VelaStub${_variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/vela/VelaStubEngine.cpp)
  target_include_directories(VelaStub${_variant} PRIVATE $<TARGET_PROPERTY:velacommon,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(VelaStub${_variant} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(VelaStub${_variant} PRIVATE ${OSTRA_NO_UNDEFINED})
  set_target_properties(VelaStub${_variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_stub_dir})
endforeach()
target_compile_definitions(VelaStubShareOnly PRIVATE STUB_SHARE_ONLY)
target_compile_definitions(VelaStubNoEntry PRIVATE STUB_NO_ENTRY)

# Each binding test program lives in a folder of its own, since the engine
# file beside the program is part of what the binding resolves: beside
# VelaEngineUtilsTest lies a stand-in under the engine's own file name;
# beside OstraVelaUtilsTest lies none, so the environment variable decides.
foreach(_test VelaEngineUtilsTest OstraVelaUtilsTest)
  set_target_properties(${_test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/vela/${_test})
  add_dependencies(${_test} VelaStubEngine VelaStubShareOnly VelaStubNoEntry)
  target_compile_definitions(${_test} PRIVATE
    OSTRA_STUB_ENGINE="$<TARGET_FILE:VelaStubEngine>"
    OSTRA_STUB_SHARE_ONLY="$<TARGET_FILE:VelaStubShareOnly>"
    OSTRA_STUB_NO_ENTRY="$<TARGET_FILE:VelaStubNoEntry>")
endforeach()
set_target_properties(VelaStubDefault PROPERTIES OUTPUT_NAME VelaEngine
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/vela/VelaEngineUtilsTest)
add_dependencies(VelaEngineUtilsTest VelaStubDefault)

# The engine itself, when this tree builds it.
if(TARGET VelaEngine)
  add_dependencies(OstraVelaUtilsTest VelaEngine)
  target_compile_definitions(OstraVelaUtilsTest PRIVATE OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>")
endif()

# The converter library's build of the binding, compiled into its own test.
target_sources(VelalinkEngineUtilsTest PRIVATE ${PROJECT_SOURCE_DIR}/vela/Common/VelaEngineUtils.cpp)
target_compile_definitions(VelalinkEngineUtilsTest PRIVATE VELALINK
  OSTRA_STUB_ENGINE="$<TARGET_FILE:VelaStubEngine>"
  OSTRA_STUB_SHARE_ONLY="$<TARGET_FILE:VelaStubShareOnly>"
  OSTRA_STUB_NO_ENTRY="$<TARGET_FILE:VelaStubNoEntry>")
add_dependencies(VelalinkEngineUtilsTest VelaStubEngine VelaStubShareOnly VelaStubNoEntry)
