# hide, list and unhide through the real binary, faults made for real.
cloakbox_test(cli_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
  LIBS store)
target_compile_definitions(cli_store_tests PRIVATE CLOAKBOX_CLI="$<TARGET_FILE:cloakbox-cli>")
add_dependencies(cli_store_tests cloakbox-cli)
