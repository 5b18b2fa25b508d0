# ls, test/[/[[, cat, echo, sleep and date: end-to-end tests of the built quillon.
gateway_add_gtest(fileutils_text_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/text_support.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_expr_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/echo_cat_sleep_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/date_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ls_test.cpp
  DEPENDS quillon)
