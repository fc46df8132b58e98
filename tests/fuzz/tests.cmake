# The readers' fuzz harnesses of tools/fuzz, each linked with the libraries
# the program links, so that a harness cannot fall behind the units it reads
# with. With OSTRA_FUZZ (clang) each is a libFuzzer program, as
# tools/fuzz/run-fuzz builds it; otherwise a plain program that replays its
# inputs, and a test per harness writes the harness's own seeds (our
# writers' files, the large cases included) and replays them with the
# files kept under tools/fuzz/seeds/<target>.
set(_fuzz_dir ${PROJECT_SOURCE_DIR}/tools/fuzz)
if(NOT OSTRA_FUZZ)
  add_library(fuzzreplay OBJECT ${_fuzz_dir}/FuzzReplay.cpp)
endif()

# ostra_fuzz_target(<target> <Harness> <libraries>
#   [INCLUDES dirs] [SOURCES files] [DEPENDS targets] [SEEDS_VARIABLE name | NO_WRITER]
#   [ENVIRONMENT var=value...])
# DEPENDS names targets built before the harness but not linked with it;
# a harness without a seed writer (NO_WRITER) replays the kept seeds only.
function(ostra_fuzz_target target name libs)
  cmake_parse_arguments(F "NO_WRITER" "SEEDS_VARIABLE" "INCLUDES;SOURCES;DEPENDS;ENVIRONMENT" ${ARGN})
  foreach(_l ${libs} ${F_DEPENDS})
    if(NOT TARGET ${_l})
      return()
    endif()
  endforeach()
  set(_out ${CMAKE_BINARY_DIR}/fuzz/${target})
  add_executable(${name} ${_fuzz_dir}/${name}.cpp ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${libs})
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_out})
  if(F_DEPENDS)
    add_dependencies(${name} ${F_DEPENDS})
  endif()
  if(OSTRA_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${name} PRIVATE fuzzreplay)
  if(NOT F_SEEDS_VARIABLE)
    set(F_SEEDS_VARIABLE FUZZ_WRITE_SEEDS)
  endif()
  set(_kept)
  if(EXISTS ${_fuzz_dir}/seeds/${target})
    set(_kept ${_fuzz_dir}/seeds/${target})
  endif()
  if(F_NO_WRITER)
    add_test(NAME FuzzReplay.${target} COMMAND ${name} ${_kept})
  else()
    # A fresh seed folder each run: a seed the harness no longer writes must
    # not linger.
    add_test(NAME FuzzReplay.${target}
      COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && ${F_SEEDS_VARIABLE}=\"$1\" \"$2\" && shift && exec \"$@\""
        sh ${_out}/seeds $<TARGET_FILE:${name}> ${_out}/seeds ${_kept})
  endif()
  set_tests_properties(FuzzReplay.${target} PROPERTIES TIMEOUT 300 LABELS fuzz
    ENVIRONMENT "${F_ENVIRONMENT}")
endfunction()

ostra_fuzz_target(xml XmlFuzz lumen NO_WRITER)
# The zip harness lists every archive with libzip too (test-only; see
# tools/fuzz/README.md); without it the harness reads alone.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET libzip)
endif()
if(TARGET PkgConfig::LIBZIP)
  ostra_fuzz_target(zip ZipFuzz "lumen;PkgConfig::LIBZIP" SEEDS_VARIABLE ZIPFUZZ_WRITE_SEEDS
    INCLUDES ${PROJECT_SOURCE_DIR}/tests/support)
  if(TARGET ZipFuzz)
    target_compile_definitions(ZipFuzz PRIVATE ZIPFUZZ_LIBZIP=1)
  endif()
  # The judge on one input each, unzip planted where a case needs it
  # (tests/fuzz/zip-judge): a second reader that hangs is killed and named,
  # and the input it was asked about stops the run; a listing of ours that
  # only libzip takes otherwise passes; a refusal of ours that every reader
  # reads alike stops the run, whatever the refusal says.
  # Case: name|unzip|kept input|what the run must say ("" : it ends sound).
  set(_judge_cases
    "AHangingReaderIsNamed|hangs|a-reordered-copy-of-the-directory-told-by-an-end-record-in-a-records-comment|unzip did not finish within 5 s"
    "AListingLibzipAloneTakesOtherwiseIsExcused|real|a-reordered-copy-of-the-directory-told-by-an-end-record-in-a-records-comment|"
    "ARefusalEveryReaderReadsIsAFindingWhateverItSays|tests-2|an-end-record-counting-otherwise-than-its-zip64-end-record|this reader refuses an archive libzip reads")
  if(TARGET ZipFuzz AND NOT OSTRA_FUZZ)
    foreach(_case ${_judge_cases})
      string(REPLACE "|" ";" _case "${_case}")
      list(GET _case 0 _name)
      list(GET _case 1 _unzip)
      list(GET _case 2 _input)
      list(GET _case 3 _says)
      add_test(NAME FuzzJudge.zip.${_name}
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/zip-judge $<TARGET_FILE:ZipFuzz> ${CMAKE_BINARY_DIR}/fuzz/zip/judge-${_name}
          ${_unzip} ${_fuzz_dir}/seeds/zip/${_input}.zip)
      set_tests_properties(FuzzJudge.zip.${_name} PROPERTIES TIMEOUT 60 LABELS fuzz)
      if(_says)
        set_tests_properties(FuzzJudge.zip.${_name} PROPERTIES PASS_REGULAR_EXPRESSION "${_says}")
      endif()
    endforeach()
  endif()
else()
  message(WARNING "libzip not found (scripts/install-deps installs libzip-dev): the zip fuzz harness is not compared")
  ostra_fuzz_target(zip ZipFuzz lumen SEEDS_VARIABLE ZIPFUZZ_WRITE_SEEDS INCLUDES ${PROJECT_SOURCE_DIR}/tests/support)
endif()
ostra_fuzz_target(text TextFuzz velacommon)
ostra_fuzz_target(paradox ParadoxFuzz platform)
ostra_fuzz_target(kex KexFuzz kex)
ostra_fuzz_target(tarn TarnFuzz "tarnstorewriter" SOURCES ${PROJECT_SOURCE_DIR}/Tarnlink/TarnlinkIntf.cpp)
ostra_fuzz_target(model ModelFuzz velaengine_core)
ostra_fuzz_target(clipbrd ClipbrdFuzz "velaengine_core;veladatamodel")
ostra_fuzz_target(fileinfo FileInfoFuzz ostracommon INCLUDES ${PROJECT_SOURCE_DIR}/tests/common)
ostra_fuzz_target(richtext RichTextFuzz lumencontrols)
ostra_fuzz_target(costtable CostTableFuzz velalink_core INCLUDES ${PROJECT_SOURCE_DIR}/tests/velalink)
ostra_fuzz_target(cobaltarchive CobaltArchiveFuzz velalink_core INCLUDES ${PROJECT_SOURCE_DIR}/tests/velalink)
ostra_fuzz_target(projecttree ProjectTreeFuzz convcommon)
ostra_fuzz_target(gridsetting GridSettingFuzz "veladbgrid;velaengine_core")
# The script language loads the engine library at run time, as the program
# does; the variable names the library file.
ostra_fuzz_target(zest ZestFuzz zest DEPENDS VelaEngine ENVIRONMENT VelaEngine=$<TARGET_FILE:VelaEngine>)
