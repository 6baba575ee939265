# Native (Linux) build on the stand-in layer.
if(CORVEL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(CORVEL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(CORVEL_TESTS)
    find_package(GTest REQUIRED)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Testing.cmake)
