qf_add_test(awsapi_credentials_tests LABEL awsapi SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sigv4_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/existing_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/profile_credential_resolver_test.cpp)
target_compile_definitions(awsapi_credentials_tests PRIVATE
    QF_SIGV4_SUITE_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata/sigv4/v4")
