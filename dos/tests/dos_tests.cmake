# The DOS installer's tests: real installers made by zevpack, run in DOSBox with
# no window, keys played by KEYS.COM, screens saved by it at each wait.
set(dos_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)

dos_objects(dos_keys_objects ${dos_tests_dir}/keys.cc)
set(dos_keys ${CMAKE_CURRENT_BINARY_DIR}/KEYS.COM)
dos_program(${dos_keys} ${dos_tests_dir}/com.ld ${dos_keys_objects})

# The information program of the DOS packages, built like the stub itself.
dos_objects(dos_info_objects ${dos_tests_dir}/info.cc)
set(dos_info ${CMAKE_CURRENT_BINARY_DIR}/ZEV-INFO.EXE)
dos_program(${dos_info} ${CMAKE_CURRENT_SOURCE_DIR}/dos.ld ${dos_info_objects} ${dos_runtime_objects})

add_custom_target(zev-dos-test-programs ALL DEPENDS ${dos_keys} ${dos_info})
