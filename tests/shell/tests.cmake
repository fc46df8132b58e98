# The shell's windows on the offscreen platform, and once more on an X
# server: the shipped picture store of the program folder, the TLS account
# server and the indicator server of the local test server.
if(TARGET ostrashell)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # The program chooses the offscreen platform itself unless told otherwise
  # (the screenshots run it on xcb under Xvfb).
  # Pricing files of the tests are written by our model writer with the
  # engine's own code.
  ostra_tests(shell "ostrashell;ostratestserver;velafixture;velaengine_core;roadsamples;Qt6::Test" XCB XCB_SHARDS 3)
  # The road tests share the pricing road's program folder and write the
  # demo's sample files.
  target_include_directories(shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sablelink)
  target_sources(shell_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LeakSuppressions.cpp)
  # The main window and its dialogs are composed for the browser: once more
  # on a display without OpenGL.
  ostra_wm_test(shell_tests "WindowManagerTest.*:SanitizerRuns.*" ""
    NO_GLX "WindowManagerTest.*IndicatorPage*:WindowManagerTest.ThePageWindow*:WindowManagerTest.Escape*:WindowManagerTest.ADragByTheIcon*:WindowManagerTest.AnIconDrag*")
  # The icon's drag once more on a display that Qt scales by two, where a
  # pixel of the server is half of one of the program's.
  if(TEST shell_tests.wm)
    add_test(NAME shell_tests.wm_scaled COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb --wm $<TARGET_FILE:shell_tests>
      --gtest_filter=WindowManagerTest.AnIconDragKeeps*)
    set_tests_properties(shell_tests.wm_scaled PROPERTIES LABELS wm TIMEOUT 300 ENVIRONMENT
      "OSTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp;ASAN_OPTIONS=detect_leaks=0;QT_SCALE_FACTOR=2")
    # And on the second screen of a display with two, whose root window is
    # not the server's first.
    add_test(NAME shell_tests.wm_second_screen COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb --wm --second-screen
      $<TARGET_FILE:shell_tests> --gtest_filter=WindowManagerTest.*)
    set_tests_properties(shell_tests.wm_second_screen PROPERTIES LABELS wm TIMEOUT 300 ENVIRONMENT
      "OSTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp;ASAN_OPTIONS=detect_leaks=0")
  endif()
  # The pricing dialogs open the shipped database and template model with
  # the engine library, as the program does.
  add_dependencies(shell_tests program_pictures program_data program_libraries VelaEngine velaclipboard_peer)
  # Another program owning the desktop's clipboard on the X display.
  target_compile_definitions(shell_tests PRIVATE VELA_CLIPBOARD_PEER="$<TARGET_FILE:velaclipboard_peer>")
  target_compile_definitions(shell_tests PRIVATE OSTRA_FILES_ZIP="${OSTRA_FILES_ZIP}"
    OSTRA_ENGINE_LIBRARY="$<TARGET_FILE:VelaEngine>" OSTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTRA_PROGRAM_DIR="${OSTRA_PROGRAM_DIR}")
endif()

# The loaders' programs are linked by the linker that links the program:
# lld keeps a wrapped call's own symbol referenced, so the library it names
# would stay needed, which is what these tests check it is not.
function(ostra_program_linker name)
  if(OSTRA_LLD)
    target_link_options(${name} PRIVATE -fuse-ld=bfd)
  endif()
endfunction()

# The program's crypto loader, linked as the program links it (see
# source/CMakeLists.txt): the cipher calls redirected to it, the library
# linked only as needed.
if(TARGET veladbgrid AND OSTRA_LAZY_CRYPTO_LINK_OPTIONS)
  ostra_test_program(lazycrypto_tests "${CMAKE_CURRENT_LIST_DIR}/lazycrypto/LazyCryptoTest.cpp;${PROJECT_SOURCE_DIR}/source/program/OstraLazyCrypto.cpp"
    "veladbgrid;${CMAKE_DL_LIBS}" "")
  target_link_options(lazycrypto_tests PRIVATE ${OSTRA_LAZY_CRYPTO_LINK_OPTIONS})
  ostra_program_linker(lazycrypto_tests)
endif()

# The program's loader of the database library and the print support,
# linked as the program links it; its print dialog opens on an X server too.
if(TARGET ostrashell AND OSTRA_LAZY_LIBRARY_LINK_OPTIONS)
  find_package(SQLite3 REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS PrintSupport Widgets)
  ostra_test_program(lazylibraries_tests "${CMAKE_CURRENT_LIST_DIR}/lazylibraries/LazyLibrariesTest.cpp;${PROJECT_SOURCE_DIR}/source/program/OstraLazyLibraries.cpp"
    "SQLite::SQLite3;Qt6::PrintSupport;Qt6::Widgets;${CMAKE_DL_LIBS}" "QT_QPA_PLATFORM=offscreen")
  target_link_options(lazylibraries_tests PRIVATE ${OSTRA_LAZY_LIBRARY_LINK_OPTIONS})
  ostra_program_linker(lazylibraries_tests)
  ostra_xcb_test(lazylibraries_tests "")
  # The dynamic-type check of the sanitizers names the print classes' type
  # information, which would link the print support directly; the program
  # is built without it.
  if(OSTRA_SANITIZE)
    target_compile_options(lazylibraries_tests PRIVATE -fno-sanitize=vptr)
  endif()
endif()

# The program's font set-up thread, with the environment's writers it
# takes the place of, linked into a program of its own as into the program.
find_package(Fontconfig)
if(Fontconfig_FOUND)
  ostra_test_program(fontwarmup_tests "${CMAKE_CURRENT_LIST_DIR}/fontwarmup/FontWarmupTest.cpp;${PROJECT_SOURCE_DIR}/source/program/OstraFontWarmup.cpp"
    "Fontconfig::Fontconfig;Threads::Threads;${CMAKE_DL_LIBS}" "")
  target_include_directories(fontwarmup_tests PRIVATE ${PROJECT_SOURCE_DIR}/source/program)
endif()

# A copy of a library and of every library of ours below it, compiled and
# linked without the sanitizers: <name>_plain. Outside libraries stay as
# they are.
function(ostra_plain name)
  if(TARGET ${name}_plain)
    return()
  endif()
  get_target_property(_type ${name} TYPE)
  get_target_property(_dir ${name} SOURCE_DIR)
  get_target_property(_srcs ${name} SOURCES)
  set(_abs)
  foreach(_s ${_srcs})
    if(IS_ABSOLUTE ${_s})
      list(APPEND _abs ${_s})
    else()
      list(APPEND _abs ${_dir}/${_s})
    endif()
  endforeach()
  if(_type STREQUAL "INTERFACE_LIBRARY")
    add_library(${name}_plain INTERFACE)
    set(_scope INTERFACE)
  else()
    add_library(${name}_plain STATIC ${_abs})
    set(_scope PUBLIC)
    get_target_property(_defs ${name} COMPILE_DEFINITIONS)
    if(_defs)
      target_compile_definitions(${name}_plain PRIVATE ${_defs})
    endif()
    get_target_property(_priv_inc ${name} INCLUDE_DIRECTORIES)
    if(_priv_inc)
      target_include_directories(${name}_plain PRIVATE ${_priv_inc})
    endif()
    # Compiled a few files to a unit (ostra_unity), also where the library
    # itself is not: the copy goes into one test program only, so no shared
    # library takes a whole unit of it, and the files are not compiled one
    # by one a second time.
    set_target_properties(${name}_plain PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${name}_plain PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(_f ${OSTRA_OWN_UNIT})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${_f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
    foreach(_prop COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(_opts ${name}_plain ${_prop})
      if(_opts)
        list(REMOVE_ITEM _opts ${OSTRA_SANITIZE_COMPILE_OPTIONS} -fsanitize=address,undefined)
        set_target_properties(${name}_plain PROPERTIES ${_prop} "${_opts}")
      endif()
    endforeach()
  endif()
  get_target_property(_inc ${name} INTERFACE_INCLUDE_DIRECTORIES)
  if(_inc)
    target_include_directories(${name}_plain ${_scope} ${_inc})
  endif()
  get_target_property(_idefs ${name} INTERFACE_COMPILE_DEFINITIONS)
  if(_idefs)
    target_compile_definitions(${name}_plain ${_scope} ${_idefs})
  endif()
  get_target_property(_links ${name} INTERFACE_LINK_LIBRARIES)
  if(_links)
    foreach(_l ${_links})
      if(TARGET ${_l})
        get_target_property(_imported ${_l} IMPORTED)
        if(NOT _imported)
          ostra_plain(${_l})
          target_link_libraries(${name}_plain ${_scope} ${_l}_plain)
          continue()
        endif()
      endif()
      target_link_libraries(${name}_plain ${_scope} ${_l})
    endforeach()
  endif()
endfunction()

# The result pages in the embedded browser: one program, run under Xvfb
# without the sanitizers, labelled "browser".
find_program(XVFB_RUN xvfb-run)
if(TARGET ostrabrowser AND XVFB_RUN)
  set(_browser_libs ostrabrowser ostratestserver testsupport)
  if(OSTRA_SANITIZE)
    # The outside libraries the copies link, seen from this folder.
    find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets Widgets OpenGLWidgets)
    find_package(CURL REQUIRED)
    find_package(nlohmann_json REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    foreach(_l ${_browser_libs})
      ostra_plain(${_l})
    endforeach()
    list(TRANSFORM _browser_libs APPEND _plain)
  endif()
  # With the browser library's page window, which the program loads beside
  # itself.
  add_executable(shellbrowser_tests ${CMAKE_CURRENT_LIST_DIR}/browser/BrowserFrameTest.cpp
    ${PROJECT_SOURCE_DIR}/source/program/OstraBrowserPlugin.cpp)
  target_link_libraries(shellbrowser_tests PRIVATE ${_browser_libs} Qt6::Test GTest::gtest GTest::gtest_main)
  target_include_directories(shellbrowser_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  if(OSTRA_SANITIZE)
    get_target_property(_opts shellbrowser_tests COMPILE_OPTIONS)
    list(REMOVE_ITEM _opts ${OSTRA_SANITIZE_COMPILE_OPTIONS})
    set_target_properties(shellbrowser_tests PROPERTIES COMPILE_OPTIONS "${_opts}")
    get_target_property(_opts shellbrowser_tests LINK_OPTIONS)
    list(REMOVE_ITEM _opts -fsanitize=address,undefined)
    set_target_properties(shellbrowser_tests PROPERTIES LINK_OPTIONS "${_opts}")
  endif()
  add_dependencies(shellbrowser_tests program_pictures)
  target_compile_definitions(shellbrowser_tests PRIVATE OSTRA_FILES_ZIP="${OSTRA_FILES_ZIP}")
  add_test(NAME shell_browser
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:shellbrowser_tests>)
  set_tests_properties(shell_browser PROPERTIES LABELS browser TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;OSTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  # The my-indicators window beside a main window under a window manager,
  # with OpenGL and without.
  ostra_wm_test(shellbrowser_tests "BrowserFrameTest.TheIndicatorsWindow*" "" NO_GLX "BrowserFrameTest.TheIndicatorsWindow*")
  foreach(_run wm wm_noglx)
    if(TEST shellbrowser_tests.${_run})
      set_tests_properties(shellbrowser_tests.${_run} PROPERTIES LABELS "browser;wm")
    endif()
  endforeach()
endif()
