include(GoogleTest)

# The library each test folder links against (it brings everything below it).
set(ORVEL_TEST_LIB_support orvel_support)
set(ORVEL_TEST_LIB_i18n orvel_i18n)
set(ORVEL_TEST_LIB_sys orvel_sys)
set(ORVEL_TEST_LIB_settings orvel_settings)
set(ORVEL_TEST_LIB_net orvel_net)
set(ORVEL_TEST_LIB_rpc orvel_rpc)
set(ORVEL_TEST_LIB_client orvel_client)
set(ORVEL_TEST_LIB_flow orvel_flow)
set(ORVEL_TEST_LIB_cli orvel_cli)
set(ORVEL_TEST_LIB_gui orvel_gui)

# Every tests/<layer>/*_test.cpp becomes its own executable.
function(orvel_add_tests layer)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    set(lib ${ORVEL_TEST_LIB_${layer}})
    if(ARGC GREATER 1)
        set(lib ${ARGV1})
    endif()
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        set(target ${layer}_${name})
        add_executable(${target} ${src})
        target_compile_options(${target} PRIVATE ${ORVEL_WARNINGS})
        target_link_libraries(${target} PRIVATE ${lib} GTest::gtest_main GTest::gmock Threads::Threads)
        target_compile_definitions(${target} PRIVATE ORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                   ORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
        gtest_discover_tests(${target}
            TEST_PREFIX "${target}."
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT
                "ORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVEL_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen")
    endforeach()
endfunction()
