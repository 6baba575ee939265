# corvel_add_gtest(target): registers a GoogleTest program with ctest.
# Natively each test case becomes a ctest test, listed when ctest runs rather than at build
# time, so that a sanitizer build never runs a program to build. Under Wine listing means one
# more slow start per program, so the Windows build registers the program as one test; ctest
# runs it through CMAKE_CROSSCOMPILING_EMULATOR.
include(GoogleTest)

function(corvel_add_gtest target)
    if(CORVEL_WINDOWS)
        add_test(NAME ${target} COMMAND ${target})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()
