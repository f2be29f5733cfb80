qf_add_test(awsapi_clients_tests LABEL awsapi SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/endpoints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/answers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_skew_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_factory_test.cpp
    LIBS quillfern_testsupport
    # Straight to the loopback server even where the environment names a proxy.
    ENVIRONMENT NO_PROXY=*)
