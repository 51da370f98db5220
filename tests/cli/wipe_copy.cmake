cloakbox_test(wipecopy_cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wipecopy_test.cpp LIBS platform)
target_compile_definitions(wipecopy_cli_test PRIVATE CLOAKBOX_CLI="$<TARGET_FILE:cloakbox-cli>")
add_dependencies(wipecopy_cli_test cloakbox-cli)
