# cloakbox-cli lock and unlock, run as the built program with the password
# on standard input.
cloakbox_test(cli_lock_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lock_test.cpp
  LIBS engine)
target_compile_definitions(cli_lock_tests PRIVATE
  CLOAKBOX_CLI="$<TARGET_FILE:cloakbox-cli>")
add_dependencies(cli_lock_tests cloakbox-cli)
