# The native stand-in's GDI+ and streams over files made by the fixture builder (native build only).
add_executable(corvel_standin_tests ${CMAKE_CURRENT_LIST_DIR}/GdiplusStandInTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamStandInTest.cpp
    # The benchmark's own 12-MP photo, to count what reading it through a stream costs.
    ${CMAKE_SOURCE_DIR}/bench/BenchImages.cpp)
target_link_libraries(corvel_standin_tests PRIVATE corvel_platform corvel_fixtures GTest::gtest_main)
target_compile_definitions(corvel_standin_tests PRIVATE CORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
corvel_add_gtest(corvel_standin_tests)
