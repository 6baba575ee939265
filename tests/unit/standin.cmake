# The native stand-in's GDI+ and streams over files made by the fixture builder (native build only).
add_executable(corvel_standin_tests ${CMAKE_CURRENT_LIST_DIR}/GdiplusStandInTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamStandInTest.cpp
    # The benchmark's own 12-MP photo, to count what reading it through a stream costs.
    ${CMAKE_SOURCE_DIR}/bench/BenchImages.cpp)
target_link_libraries(corvel_standin_tests PRIVATE corvel_platform corvel_fixtures GTest::gtest_main)
target_compile_definitions(corvel_standin_tests PRIVATE CORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
corvel_add_gtest(corvel_standin_tests)

# The reader's output held byte for byte: corvel-dump --json and every item over the corpus,
# the fuzzer's image seeds and the builders' files, against tests/data/unchanged/.
add_executable(corvel_item_listing ${CMAKE_CURRENT_LIST_DIR}/ItemListing.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/ImageSeeds.cpp
    ${CMAKE_SOURCE_DIR}/tests/reliability/HostileFiles.cpp
    ${CMAKE_SOURCE_DIR}/bench/BenchImages.cpp)
target_link_libraries(corvel_item_listing PRIVATE corvel_platform corvel_fixtures)
add_test(NAME corvel_items_unchanged
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_items_unchanged.py $<TARGET_FILE:corvel-dump>
                 $<TARGET_FILE:corvel_item_listing>)
