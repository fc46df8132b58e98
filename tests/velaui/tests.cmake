# Message-box tests draw real Qt widgets on the offscreen platform, and once
# more on an X server.
ostra_tests(velaui velaui XCB ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# The other process of the clipboard test between two processes.
if(TARGET velaui_tests)
  add_executable(velaclipboard_peer ${CMAKE_CURRENT_LIST_DIR}/peer/ClipboardPeer.cpp)
  target_link_libraries(velaclipboard_peer PRIVATE velaui)
  add_dependencies(velaui_tests velaclipboard_peer)
  target_compile_definitions(velaui_tests PRIVATE VELA_CLIPBOARD_PEER="$<TARGET_FILE:velaclipboard_peer>")
endif()
