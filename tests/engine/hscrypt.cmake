# The stream cipher, the locked-file container and the password bytes.
cloakbox_test(hscrypt_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hscrypt_cipher_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hscrypt_file_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hscrypt_password_test.cpp
  LIBS engine)
# Locked files written by tests/engine/data/make_locked.py, a separate
# implementation of the format; the files are committed, so the tests read
# them without Python.
target_compile_definitions(hscrypt_tests PRIVATE
  CLOAKBOX_HSCRYPT_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
