# Helpers shared by every source folder: one static library per folder, built from
# whatever sources it holds, with precompiled Qt headers.

set(TARVOX_PCH_HEADERS
    <QtCore/QString>
    <QtCore/QByteArray>
    <QtCore/QJsonArray>
    <QtCore/QJsonObject>
    <QtCore/QJsonValue>
    <QtCore/QList>
    <QtCore/QHash>
    <QtCore/QVariant>
    <QtGui/QMatrix4x4>
    <QtGui/QVector3D>
    <algorithm>
    <atomic>
    <memory>
    <stdexcept>
    <string>
    <vector>)

function(tarvox_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# tarvox_library(NAME FOLDER [DEPS ...]) collects FOLDER's sources (excluding main.cpp).
function(tarvox_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    list(FILTER sources EXCLUDE REGEX "/CMakeFiles/")
    if(NOT sources)
        # A folder whose subsystem has not been started yet.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE Qt6::Core Qt6::Gui ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Gui Threads::Threads ${ARG_DEPS})
    target_precompile_headers(${name} PRIVATE ${TARVOX_PCH_HEADERS})
    tarvox_warnings(${name})
endfunction()

# tarvox_test(PREFIX [DEPS ...]): each test source of the calling folder becomes one GoogleTest
# executable PREFIX_<file>, so one unfinished area never blocks the tests of another.
# Helpers shared by a folder's tests live in files named *_support.cpp / *.h and are linked into each.
function(tarvox_test prefix)
    cmake_parse_arguments(ARG "" "" "DEPS;SUPPORT" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
    list(REMOVE_ITEM tests ${support})
    # One precompiled header per test folder, reused by each of its executables.
    set(pch_source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_pch.cpp)
    if(NOT EXISTS ${pch_source})
        file(WRITE ${pch_source} "// precompiled header carrier\n")
    endif()
    add_library(${prefix}_pch OBJECT ${pch_source})
    target_link_libraries(${prefix}_pch PRIVATE GTest::gtest GTest::gmock Qt6::Test ${ARG_DEPS})
    target_compile_definitions(${prefix}_pch PRIVATE TARVOX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        TARVOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_precompile_headers(${prefix}_pch PRIVATE ${TARVOX_PCH_HEADERS} <gtest/gtest.h>)
    tarvox_warnings(${prefix}_pch)
    foreach(test IN LISTS tests)
        get_filename_component(stem ${test} NAME_WE)
        string(REGEX REPLACE "^test_" "" stem ${stem})
        set(name ${prefix}_${stem})
        add_executable(${name} ${test} ${support} ${ARG_SUPPORT})
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
        target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Qt6::Test ${ARG_DEPS})
        target_compile_definitions(${name} PRIVATE TARVOX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
            TARVOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
        tarvox_warnings(${name})
        target_precompile_headers(${name} REUSE_FROM ${prefix}_pch)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endforeach()
endfunction()
