cloakbox_test(wipe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wipe_test.cpp LIBS engine)
cloakbox_test(copy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_test.cpp LIBS engine)
