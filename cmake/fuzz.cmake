# Fuzz targets. Each one is a plain program with the stand-alone driver, which
# ctest runs for a few seconds from the target's seed corpus, and, in a build
# with ENABLE_LIBFUZZER, also a libFuzzer program `libfuzzer_<short>` that
# fuzz/run starts from the same corpus. In that build every library is
# compiled with coverage instrumentation, so the whole code a target reaches
# gives feedback.
#
#   add_fuzz_target(<name> SOURCES <files> LIBS <libraries>
#                   [INCLUDES <dirs>] [DEFINES <definitions>])
#
# The sources define LLVMFuzzerTestOneInput and no main. The seed corpus is
# fuzz/<program>/corpus/<short>/ and must exist, where <short> is <name>
# without its fuzz_ prefix.
include_guard(GLOBAL)

if(ENABLE_LIBFUZZER AND NOT TARGET libfuzzers)
  add_custom_target(libfuzzers)
endif()

function(add_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "SOURCES;LIBS;INCLUDES;DEFINES")
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" program "${rel}")
  string(REGEX REPLACE "^fuzz_" "" short "${name}")
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/${program}/corpus/${short})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus ${corpus}")
  endif()

  set(programs ${name})
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/standalone_main.cc)
  if(ENABLE_LIBFUZZER)
    add_executable(libfuzzer_${short} ${F_SOURCES})
    target_compile_options(libfuzzer_${short} PRIVATE -fsanitize=fuzzer)
    target_link_options(libfuzzer_${short} PRIVATE -fsanitize=fuzzer)
    add_dependencies(libfuzzers libfuzzer_${short})
    list(APPEND programs libfuzzer_${short})
    set_property(GLOBAL APPEND PROPERTY FUZZ_MANIFEST
                 "libfuzzer_${short} $<TARGET_FILE:libfuzzer_${short}> ${corpus}")
  endif()
  foreach(p ${programs})
    target_link_libraries(${p} PRIVATE ${F_LIBS})
    target_include_directories(${p} PRIVATE ${F_INCLUDES})
    target_compile_definitions(${p} PRIVATE ${F_DEFINES})
  endforeach()

  add_test(NAME ${name} COMMAND ${name} --seconds=3 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;${program}" TIMEOUT 60)
endfunction()

# fuzz/run reads the list of libFuzzer programs and their corpora from here.
function(write_fuzz_manifest)
  if(ENABLE_LIBFUZZER)
    get_property(lines GLOBAL PROPERTY FUZZ_MANIFEST)
    list(JOIN lines "\n" content)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
  endif()
endfunction()
