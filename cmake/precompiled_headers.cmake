# Precompiled headers: the standard library, Qt's widgets and GoogleTest are parsed once per kind
# of target instead of once in every file. A donor target of each kind compiles them with the
# flags of its folder; the targets of that kind reuse its header. gcc checks that a target's
# flags fit the header (-Winvalid-pch warns where not), so a kind is set by what changes them:
# the folder (UBSan on the program's code only), Qt (its definitions and -fPIC) and GoogleTest.
# gcc 12 keeps no #pragma GCC diagnostic in a precompiled header, so the few warnings the
# standard library turns off for itself can show (a false -Warray-bounds in char_traits.h,
# inlined from a file of ours): such a file parses its headers itself (ondavera_pch_skip).
option(ONDAVERA_PRECOMPILED_HEADERS "Precompile the standard library, Qt and GoogleTest headers" ON)

# Some libraries' pkg-config flags bring -pthread, which defines _REENTRANT, which the header
# checks: every target of a kind has it.
set(ONDAVERA_PCH_OPTIONS -Winvalid-pch -pthread)
set(ONDAVERA_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(ONDAVERA_PCH_QT
    <QApplication> <QWidget> <QDialog> <QPushButton> <QLabel> <QLineEdit> <QComboBox> <QCheckBox>
    <QSpinBox> <QVBoxLayout> <QHBoxLayout> <QFormLayout> <QGroupBox> <QTabWidget> <QMessageBox>
    <QHeaderView> <QMenu> <QListWidget> <QTreeWidget> <QTreeView> <QTableWidget> <QFileDialog>
    <QToolButton> <QToolBar> <QTimer> <QPainter> <QImage> <QMimeData> <QKeyEvent> <QMouseEvent>
    <QAction> <QPlainTextEdit>)

# ondavera_pch_donors(prefix [GTEST]): the donors <prefix> (no Qt) and <prefix>_qt, compiled with
# the calling folder's options; with GTEST both also precompile GoogleTest and link it.
function(ondavera_pch_donors prefix)
    if(NOT ONDAVERA_PRECOMPILED_HEADERS)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "GTEST" "" "")
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled header of this kind of target.\n")
    set(extra)
    set(libs Threads::Threads)
    if(arg_GTEST)
        set(extra <gtest/gtest.h>)
        list(APPEND libs GTest::gtest)
    endif()
    add_library(${prefix} OBJECT ${source})
    target_link_libraries(${prefix} PRIVATE ${libs})
    target_precompile_headers(${prefix} PRIVATE ${ONDAVERA_PCH_STD} ${extra})
    add_library(${prefix}_qt OBJECT ${source})
    target_link_libraries(${prefix}_qt PRIVATE ${libs} Qt6::Widgets Qt6::Gui Qt6::Core)
    target_precompile_headers(${prefix}_qt PRIVATE ${ONDAVERA_PCH_STD} ${ONDAVERA_PCH_QT} ${extra})
    foreach(donor ${prefix} ${prefix}_qt)
        target_compile_options(${donor} PRIVATE ${ONDAVERA_PCH_OPTIONS})
        set_property(TARGET ${donor} PROPERTY ONDAVERA_PCH_DONOR TRUE)
    endforeach()
endfunction()

# Whether target takes the compile requirements of a library matching pattern: from its own
# libraries and from what they pass on.
function(_ondavera_links target pattern out)
    get_target_property(queue ${target} LINK_LIBRARIES)
    set(seen)
    while(queue)
        list(POP_FRONT queue lib)
        # A dependency linked privately by a library below passes on no compile requirements.
        if(lib MATCHES "^\\$<LINK_ONLY:" OR lib IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${lib})
        if(lib MATCHES "${pattern}")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(TARGET ${lib})
            get_target_property(passed ${lib} INTERFACE_LINK_LIBRARIES)
            if(passed)
                list(APPEND queue ${passed})
            endif()
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_ondavera_folder_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        _ondavera_folder_targets(${sub} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# ondavera_pch_reuse(prefix [GTEST]): every target of the calling folder and those below reuses
# the donor of its kind. With GTEST only the targets that link GoogleTest do (its definitions
# are in the header). Targets without Qt's keyword macros keep parsing their own headers, and so
# does a file that needs a name Qt takes as a keyword (SKIP_PRECOMPILE_HEADERS).
function(ondavera_pch_reuse prefix)
    if(NOT ONDAVERA_PRECOMPILED_HEADERS)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "GTEST" "" "")
    _ondavera_folder_targets(${CMAKE_CURRENT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(donor ${target} ONDAVERA_PCH_DONOR)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(donor OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
           OR "QT_NO_KEYWORDS" IN_LIST definitions)
            continue()
        endif()
        if(arg_GTEST)
            _ondavera_links(${target} "^GTest::" gtest)
            if(NOT gtest)
                continue()
            endif()
        endif()
        _ondavera_links(${target} "^Qt6::" qt)
        if(qt)
            set(from ${prefix}_qt)
        else()
            set(from ${prefix})
        endif()
        # Options beyond its folder's (-fno-math-errno) change what the header means: its own
        # copy then.
        get_target_property(options ${target} COMPILE_OPTIONS)
        get_target_property(usual ${from} COMPILE_OPTIONS)
        if(options AND usual)
            list(REMOVE_ITEM options ${usual})
        endif()
        if(options)
            get_target_property(headers ${from} PRECOMPILE_HEADERS)
            target_precompile_headers(${target} PRIVATE ${headers})
        else()
            target_precompile_headers(${target} REUSE_FROM ${from})
        endif()
        target_compile_options(${target} PRIVATE ${ONDAVERA_PCH_OPTIONS})
    endforeach()
endfunction()

# ondavera_pch_skip(folder file...): these files of the targets of folder (below the calling one)
# parse their own headers.
function(ondavera_pch_skip folder)
    foreach(file ${ARGN})
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${file} DIRECTORY ${folder}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
endfunction()
