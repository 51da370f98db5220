# cloakbox-cli find through the real binary.
cloakbox_test(cli_find_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/find_test.cpp
  LIBS platform)
target_compile_definitions(cli_find_tests PRIVATE CLOAKBOX_CLI="$<TARGET_FILE:cloakbox-cli>")
add_dependencies(cli_find_tests cloakbox-cli)
