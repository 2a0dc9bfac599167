# One call per folder declares its library, so the dependency graph reads in one place.
#
#   qm_add_module(engine
#       SOURCES  PdfEngine.cpp PdfEngine_pages.cpp
#       DEPENDS  pdftools security Qt6::Gui        # part of the module's interface
#       PRIVATE_DEPENDS pdfium)                     # used inside the module only
#
# A module's headers are included by bare file name ("PdfEngine.h"); the include path comes only
# from linking the module, so a header of a module that is not linked does not even resolve.
# SHARED makes a shared library (pdfium/: the one library that carries MuPDF); OBJECT an object
# library (the ui/<area> parts of the main window, linked into the window's library).

set(QM_WARNINGS -Wall -Wextra)
if(QM_WERROR)
    list(APPEND QM_WARNINGS -Werror)
endif()

function(qm_setup_target target)
    target_compile_options(${target} PRIVATE ${QM_WARNINGS})
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC OFF)
    # Qt's headers are the bulk of every translation unit.
    if(QM_PCH)
        get_target_property(_libs ${target} LINK_LIBRARIES)
        set(_pch <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
                 <QtCore/QHash> <QtCore/QVariant> <QtCore/QFile>)
        if("Qt6::Gui" IN_LIST _libs OR "Qt6::Widgets" IN_LIST _libs)
            list(APPEND _pch <QtGui/QImage> <QtGui/QColor> <QtGui/QPainter>)
        endif()
        if("Qt6::Widgets" IN_LIST _libs)
            list(APPEND _pch <QtWidgets/QWidget>)
        endif()
        target_precompile_headers(${target} PRIVATE ${_pch})
    endif()
endfunction()

function(qm_add_module name)
    cmake_parse_arguments(M "SHARED;OBJECT" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    if(M_OBJECT)
        add_library(${name} OBJECT ${M_SOURCES})
    elseif(M_SHARED)
        add_library(${name} SHARED ${M_SOURCES})
        set_target_properties(${name} PROPERTIES
            OUTPUT_NAME qm_${name} CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    else()
        add_library(${name} STATIC ${M_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS} PRIVATE ${M_PRIVATE_DEPENDS})
    qm_setup_target(${name})
endfunction()

# A GoogleTest executable for one folder of tests/. Each test case becomes one CTest test; the
# cases are listed when ctest runs (the binaries need no display to list themselves, but this
# keeps the build from running them at all).
function(qm_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
    add_executable(test_${name} ${T_SOURCES})
    target_link_libraries(test_${name} PRIVATE qm_testmain ${T_DEPENDS} GTest::gtest GTest::gmock)
    qm_setup_target(test_${name})
    gtest_discover_tests(test_${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${name};${T_LABELS}"
        TEST_PREFIX "${name}.")
endfunction()
