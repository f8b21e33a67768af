# Helpers shared by every source folder: one static library per folder, built from
# whatever sources it holds, with precompiled Qt headers.
#
# One precompiled header serves every library and one every test executable: building one costs as much as
# several sources, and the libraries (likewise the tests) all compile with the same options. -Winvalid-pch
# says so if that ever stops being true.

set(TARVOX_PCH_HEADERS
    <QtCore/QString>
    <QtCore/QByteArray>
    <QtCore/QDir>
    <QtCore/QFile>
    <QtCore/QFileInfo>
    <QtCore/QJsonArray>
    <QtCore/QJsonDocument>
    <QtCore/QJsonObject>
    <QtCore/QJsonValue>
    <QtCore/QList>
    <QtCore/QHash>
    <QtCore/QObject>
    <QtCore/QSet>
    <QtCore/QVariant>
    <QtGui/QImage>
    <QtGui/QMatrix4x4>
    <QtGui/QVector3D>
    <algorithm>
    <atomic>
    <cmath>
    <cstdint>
    <cstring>
    <functional>
    <limits>
    <memory>
    <stdexcept>
    <string>
    <unordered_map>
    <vector>)

function(tarvox_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
endfunction()

# tarvox_pch_carrier(NAME HEADERS... [LINK ...]): an object library that only builds a precompiled header.
function(tarvox_pch_carrier name)
    cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// carries the shared precompiled header\n")
    add_library(${name} OBJECT ${source})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    tarvox_warnings(${name})
endfunction()

# Test code is set-up and checks around the libraries, which stay optimised: it compiles for debugging (-Og),
# which builds much faster than -O2 and costs the tests no noticeable time.
function(tarvox_test_optimization target)
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(${target} PRIVATE -Og)
    endif()
endfunction()

tarvox_pch_carrier(tarvox_pch HEADERS ${TARVOX_PCH_HEADERS} LINK Qt6::Core Qt6::Gui)

# tarvox_uses_qt_meta(OUT FILES...): whether any of the files declares a Qt meta-object (needs moc).
function(tarvox_uses_qt_meta out)
    set(found OFF)
    foreach(file IN LISTS ARGN)
        if(file MATCHES "\\.(h|cpp)$")
            file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
            if(hits)
                set(found ON)
                break()
            endif()
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# tarvox_use_moc_if_needed(TARGET FILES...): moc for a target whose files declare Qt meta-objects. The
# autogen step re-runs only for the files it saw last time: a header added to the folder later is globbed in
# at the next configure but never handed to moc, and the link fails on its missing vtable. So whenever the
# target's list of files changes, its autogen stamp is removed and the step runs again.
function(tarvox_use_moc_if_needed target)
    tarvox_uses_qt_meta(needs_moc ${ARGN})
    if(needs_moc)
        set(file_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
        string(REPLACE ";" "\n" listed "${ARGN}\n")
        set(previous "")
        if(EXISTS ${file_list})
            file(READ ${file_list} previous)
        endif()
        if(NOT previous STREQUAL listed)
            file(WRITE ${file_list} "${listed}")
            file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
        endif()
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
endfunction()

# tarvox_library(NAME [DEPS ...] [FOLDERS ...]) builds the calling folder's sources (not those of its
# subfolders, which are libraries of their own, and not main.cpp) into one static library. FOLDERS names
# subfolders without a CMakeLists.txt of their own whose sources, at any depth, belong to this library: rooms
# of one library, kept apart for the reader.
function(tarvox_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;FOLDERS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(folder IN LISTS ARG_FOLDERS)
        file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
        list(APPEND sources ${folder_sources})
    endforeach()
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(NOT sources)
        # A folder whose subsystem has not been started yet.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE Qt6::Core Qt6::Gui ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    # moc and rcc run only where they have something to do: a scan of every target costs build time.
    tarvox_use_moc_if_needed(${name} ${sources})
    if(sources MATCHES "\\.qrc")
        set_target_properties(${name} PROPERTIES AUTORCC ON)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Gui Threads::Threads ${ARG_DEPS})
    target_precompile_headers(${name} REUSE_FROM tarvox_pch)
    tarvox_warnings(${name})
endfunction()

# tarvox_define_where_used(MACRO VALUE FILES...): defines MACRO as the string VALUE for those of the files
# that mention it. A path compiled into every file would make each clone's compiles miss the compiler cache.
function(tarvox_define_where_used macro value)
    # A file uses it when it names it or includes a header of its folder or of tests/common that does.
    set(pattern "${macro}")
    file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${PROJECT_SOURCE_DIR}/tests/common/*.h)
    foreach(header IN LISTS headers)
        file(STRINGS ${header} hits REGEX "${macro}")
        if(hits)
            get_filename_component(header_name ${header} NAME)
            string(APPEND pattern "|${header_name}")
        endif()
    endforeach()
    foreach(file IN LISTS ARGN)
        file(STRINGS ${file} hits REGEX "${pattern}")
        if(hits)
            set_property(SOURCE ${file} APPEND PROPERTY COMPILE_DEFINITIONS "${macro}=\"${value}\"")
        endif()
    endforeach()
endfunction()

# tarvox_test(NAME [DEPS ...] [SUPPORT ...]): every source of the calling folder becomes one GoogleTest
# executable NAME; ctest runs each of its tests as a test of its own. DEPS names the library the folder tests
# and nothing it does not need; SUPPORT adds shared helper sources from elsewhere.
function(tarvox_test name)
    cmake_parse_arguments(ARG "" "" "DEPS;SUPPORT" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${sources} ${ARG_SUPPORT})
    tarvox_use_moc_if_needed(${name} ${sources})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    # Qt's test library would define its build and source folders for every file, as absolute paths: every
    # compile of another clone would then miss the compiler cache. Its headers and library are enough.
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main $<LINK_ONLY:Qt6::Test> Qt6::Gui
        ${ARG_DEPS})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE QT_TESTLIB_LIB)
    tarvox_test_optimization(${name})
    # Likewise the folders the tests read: defined only for the files that use them.
    tarvox_define_where_used(TARVOX_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/data" ${sources} ${ARG_SUPPORT})
    tarvox_define_where_used(TARVOX_SOURCE_DIR "${PROJECT_SOURCE_DIR}" ${sources} ${ARG_SUPPORT})
    # Executables and the shared header's carrier compile with the compiler's default position independence.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_precompile_headers(${name} REUSE_FROM tarvox_test_pch)
    tarvox_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
