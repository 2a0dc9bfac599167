# One call per folder declares its library, so the dependency graph reads in one place.
#
#   qm_add_module(engine
#       SOURCES  PdfEngine.cpp PdfEngine_pages.cpp
#       DEPENDS  pdftools security Qt6::Gui        # part of the module's interface
#       PRIVATE_DEPENDS pdfium)                     # used inside the module only
#
# A module's headers are included by bare file name ("PdfEngine.h"); the include path comes only
# from linking the module, so a header of a module that is not linked does not even resolve.
# SHARED makes a shared library (pdfium/: the one library that carries MuPDF); MODULE a library
# that nothing links and the program loads itself when it needs it (the web-page helper mode, whose
# web engine would otherwise be loaded by every start); OBJECT an object library (the ui/<area>
# parts of the main window, linked into the window's library). NO_QT leaves out the Qt precompiled
# header and moc for a module that does not use Qt.

set(QM_WARNINGS -Wall -Wextra)
# In a unity build every source but the first is an included file to gcc, which then warns of
# classes using the anonymous namespace as it would in a header; here it means nothing.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND QM_WARNINGS -Wno-subobject-linkage)
endif()
if(QM_WERROR)
    list(APPEND QM_WARNINGS -Werror)
endif()

# Qt's headers are the bulk of every translation unit, so they are precompiled, but only three
# times for the whole build: a precompiled header is about 180 MB, and one per target filled the
# disk. A target reuses the one of the widest Qt layer it links (core, gui or widgets).
function(qm_pch_host kind)
    if(TARGET qm_pch_${kind})
        return()
    endif()
    # A "<kind>_tests" header serves the test code, compiled without optimisation (below).
    set(_tests OFF)
    if(kind MATCHES "_tests$")
        set(_tests ON)
        string(REGEX REPLACE "_tests$" "" kind "${kind}")
    endif()
    set(_host qm_pch_${kind})
    if(_tests)
        set(_host qm_pch_${kind}_tests)
    endif()
    set(_src ${CMAKE_BINARY_DIR}/qm_pch_host.cpp)
    if(NOT EXISTS ${_src})
        file(WRITE ${_src} "// Compiles the shared precompiled header.\n")
    endif()
    add_library(${_host} STATIC ${_src})
    set(_pch <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
             <QtCore/QHash> <QtCore/QVariant> <QtCore/QFile>)
    if(kind STREQUAL "core")
        target_link_libraries(${_host} PRIVATE Qt6::Core)
    else()
        list(APPEND _pch <QtGui/QImage> <QtGui/QColor> <QtGui/QPainter>)
        if(kind STREQUAL "gui")
            target_link_libraries(${_host} PRIVATE Qt6::Gui)
        else()
            list(APPEND _pch <QtWidgets/QWidget>)
            target_link_libraries(${_host} PRIVATE Qt6::Widgets)
        endif()
    endif()
    target_compile_options(${_host} PRIVATE ${QM_WARNINGS})
    if(_tests)
        target_compile_options(${_host} PRIVATE ${QM_TEST_OPTIMIZE})
        target_link_libraries(${_host} PRIVATE GTest::gtest)
        list(APPEND _pch <gtest/gtest.h>)
    endif()
    target_precompile_headers(${_host} PRIVATE ${_pch})
endfunction()

# The test programs' own sources are compiled without optimisation in optimised builds: they are
# most of what the build compiles, and the time of the suite goes into the program's code, the
# fixture builder, the PDF library and the tools the tests run, all optimised as shipped.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(QM_TEST_OPTIMIZE "")
else()
    set(QM_TEST_OPTIMIZE -O0)
endif()

function(qm_setup_target target)
    target_compile_options(${target} PRIVATE ${QM_WARNINGS})
    set(_pch_suffix "")
    get_target_property(_test_code ${target} QM_TEST_CODE)
    if(_test_code AND QM_TEST_OPTIMIZE)
        target_compile_options(${target} PRIVATE ${QM_TEST_OPTIMIZE})
        set(_pch_suffix _tests)
    endif()
    get_target_property(_no_qt ${target} QM_NO_QT)
    if(_no_qt)
        return()
    endif()
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC OFF)
    # (clang refuses a precompiled header built without the fuzzer's instrumentation)
    if(QM_PCH AND NOT QM_FUZZ)
        get_target_property(_libs ${target} LINK_LIBRARIES)
        set(_kind core)
        if("Qt6::Widgets" IN_LIST _libs)
            set(_kind widgets)
        elseif("Qt6::Gui" IN_LIST _libs)
            set(_kind gui)
        endif()
        qm_pch_host(${_kind}${_pch_suffix})
        target_precompile_headers(${target} REUSE_FROM qm_pch_${_kind}${_pch_suffix})
    endif()
endfunction()

function(qm_add_module name)
    cmake_parse_arguments(M "SHARED;MODULE;OBJECT;NO_QT" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    if(M_OBJECT)
        add_library(${name} OBJECT ${M_SOURCES})
    elseif(M_SHARED OR M_MODULE)
        if(M_SHARED)
            add_library(${name} SHARED ${M_SOURCES})
        else()
            add_library(${name} MODULE ${M_SOURCES})
        endif()
        set_target_properties(${name} PROPERTIES
            OUTPUT_NAME qm_${name} CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    else()
        add_library(${name} STATIC ${M_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS} PRIVATE ${M_PRIVATE_DEPENDS})
    set_target_properties(${name} PROPERTIES QM_NO_QT "${M_NO_QT}")
    qm_setup_target(${name})
endfunction()

# A GoogleTest executable for one folder of tests/. Each test case becomes one CTest test; the
# cases are listed when ctest runs (the binaries need no display to list themselves, but this
# keeps the build from running them at all).
# SYSTEM_SPEECH marks tests that start the system's speech engine. Its library leaks when no
# speech server can be started (tests/lsan.supp); the leak is made inside libraries built without
# frame pointers, so under the sanitizers these tests trace every allocation the slow, complete
# way (programs they run inherit it), and the suppression can find the library by its name.
function(qm_add_test name)
    cmake_parse_arguments(T "SYSTEM_SPEECH" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
    add_executable(test_${name} ${T_SOURCES})
    target_link_libraries(test_${name} PRIVATE qm_testmain ${T_DEPENDS} GTest::gtest GTest::gmock)
    set_target_properties(test_${name} PROPERTIES QM_TEST_CODE ON)
    qm_setup_target(test_${name})
    set(_unwind "")
    if(QM_SANITIZE AND T_SYSTEM_SPEECH)
        set(_unwind ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
    endif()
    gtest_discover_tests(test_${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${_unwind} LABELS "${name};${T_LABELS}"
        TEST_PREFIX "${name}.")
endfunction()

# Sources compiled on their own even in a unity build: each defines file-local helpers under the
# same names as another source of its folder.
function(qm_unity_separate)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The last step of declaring a fuzz target `target` (an executable of the entry point and the
# sources it exercises). With -DQM_FUZZ=ON (clang; the run-fuzzer scripts) it is built for libFuzzer.
# In any other build of the tests (QM_FUZZ_REPLAY, on by default) it is built too, with a main()
# that runs the entry point over the files named on its command line: every fuzz target is then
# compiled and linked by the ordinary build, so one whose sources or include paths fell behind the
# program's fails there, not only when someone next fuzzes. Its sources are compiled without
# optimisation, as the tests' are.
function(qm_fuzz_target target)
    if(QM_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
        # In the language of the program (some fuzz targets ask clang for C++17, which it needs for
        # qpdf's headers, and takes the program's C++20 comparisons in as an extension) and one
        # source at a time, as the fuzzer compiles them.
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures/FuzzMain.cpp)
        target_compile_options(${target} PRIVATE ${QM_WARNINGS} ${QM_TEST_OPTIMIZE})
        set_target_properties(${target} PROPERTIES CXX_STANDARD 20 UNITY_BUILD OFF)
    endif()
endfunction()
