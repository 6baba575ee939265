# The native GDI+ stand-in over files made by the fixture builder (native build only).
add_executable(corvel_standin_tests ${CMAKE_CURRENT_LIST_DIR}/GdiplusStandInTest.cpp)
target_link_libraries(corvel_standin_tests PRIVATE corvel_platform corvel_fixtures GTest::gtest_main)
corvel_add_gtest(corvel_standin_tests)
