cloakbox_test(findfile_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/findfile_test.cpp
  LIBS engine)
