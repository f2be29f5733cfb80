qf_add_test(awsapi_clients_tests LABEL awsapi SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/endpoints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/answers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_test.cpp)
