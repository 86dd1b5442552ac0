# The DOS installer's tests: real installers made by zevpack, run in DOSBox with
# no window, keys played by KEYS.COM, screens saved by it at each wait.
set(dos_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)

dos_objects(dos_keys_objects ${dos_tests_dir}/keys.cc)
set(dos_keys ${CMAKE_CURRENT_BINARY_DIR}/KEYS.COM)
dos_program(${dos_keys} ${dos_tests_dir}/com.ld ${dos_keys_objects})

dos_objects(dos_vectors_objects ${dos_tests_dir}/vectors.cc)
set(dos_vectors ${CMAKE_CURRENT_BINARY_DIR}/VECTORS.COM)
dos_program(${dos_vectors} ${dos_tests_dir}/com.ld ${dos_vectors_objects})

# The information program of the DOS packages, built like the stub itself.
dos_objects(dos_info_objects ${dos_tests_dir}/info.cc)
set(dos_info ${CMAKE_CURRENT_BINARY_DIR}/ZEV-INFO.EXE)
dos_program(${dos_info} ${CMAKE_CURRENT_SOURCE_DIR}/dos.ld ${dos_info_objects} ${dos_runtime_objects})

add_custom_target(zev-dos-test-programs ALL DEPENDS ${dos_keys} ${dos_vectors} ${dos_info})

# The same stub runs in both builds; DOSBox runs once, in the build without sanitizers.
if(NOT ZEV_SANITIZE)
  add_executable(zev_dos_tests ${dos_tests_dir}/dos_test.cc ${dos_tests_dir}/dos_box.cc)
  target_link_libraries(zev_dos_tests PRIVATE zevpack-preview zevpack-templates GTest::gtest_main)
  # Each test names only the run options it sets.
  target_compile_options(zev_dos_tests PRIVATE -Wno-missing-field-initializers)
  target_compile_definitions(zev_dos_tests PRIVATE
    ZEVPACK_PATH="$<TARGET_FILE:zevpack>"
    ZEV_DOS_KEYS="${dos_keys}"
    ZEV_DOS_VECTORS="${dos_vectors}"
    ZEV_DOS_INFO="${dos_info}"
    ZEV_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
  add_dependencies(zev_dos_tests zevpack zev-dos-test-programs)
  # One DOSBox at a time: each takes a core while it runs.
  gtest_discover_tests(zev_dos_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS dos TIMEOUT 300 RESOURCE_LOCK dosbox)
endif()
