include(${CMAKE_CURRENT_LIST_DIR}/subdirs.cmake)
add_program_dirs(platform gki main hci trace stack bta adaptation
                 tools/ctrl-bridge tools/fake-controller tools/kst-client
                 tools/amp-driver tools/ppp-helper-sim
                 tools/btport-driver tools/btvirt-preload)
if(BUILD_TESTING)
  add_program_dirs(tests/fakes tests/platform tests/gki tests/main tests/hci tests/trace tests/stack
                   tests/bta tests/adaptation tests/e2e tests/tools/ctrl-bridge
                   tests/tools/btvirt-run fuzz/kstd)
endif()
if(BUILD_BENCH)
  add_program_dirs(bench/kstd)
endif()
