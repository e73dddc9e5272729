# Shared build conventions: output layout, warnings, sanitizers, and helpers for layers and tests.

# The build tree has the shape of the install tree, so every program runs straight from the build:
#   bin/<program>, lib/scenira/lib<layer>.so, lib/scenira/Resources/..., lib/scenira/PlugIns/<Name>.plugin/
# The folders of the programs and of the desktop's files are GNUInstallDirs' own; lib/scenira is
# the application's private folder (layers, bundle, helper programs, plug-ins), which no other
# program's linker searches.
include(GNUInstallDirs)
set(SCENIRA_PRIVATE_DIR lib/scenira)
set(SCENIRA_BIN_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(SCENIRA_BUNDLE_DIR ${CMAKE_BINARY_DIR}/${SCENIRA_PRIVATE_DIR})
set(SCENIRA_LIB_DIR ${SCENIRA_BUNDLE_DIR})
set(SCENIRA_RESOURCES_DIR ${SCENIRA_BUNDLE_DIR}/Resources)
set(SCENIRA_PLUGINS_DIR ${SCENIRA_BUNDLE_DIR}/PlugIns)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${SCENIRA_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${SCENIRA_LIB_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
file(MAKE_DIRECTORY ${SCENIRA_RESOURCES_DIR} ${SCENIRA_PLUGINS_DIR})
# Where the programs of bin find the private folder (the main bundle), relative to themselves.
file(RELATIVE_PATH SCENIRA_BUNDLE_FROM_PROGRAMS ${SCENIRA_BIN_DIR} ${SCENIRA_BUNDLE_DIR})

# Relocatable: programs and plug-ins find the layers relative to themselves, in the build through
# the run paths CMake derives (with $ORIGIN), in the install through those cmake/Install.cmake sets.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

set(CMAKE_AUTOMOC ON)

# Inline member functions (those of headers, Qt's container templates instantiated here) stay
# inside the library that emitted them: every library has its own copy anyway, and leaving them
# out of the dynamic symbol tables spares the loader a look-up per reference at each launch.
# No inline member function here keeps a static of its own, which would then be one per library.
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(SCENIRA_WARNINGS -Wall -Wextra)
# A dropped result that tells success or failure is an error: such functions are [[nodiscard]].
# GCC and Clang both file the warning under this name.
list(APPEND SCENIRA_WARNINGS -Werror=unused-result)

if(SCENIRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Code that must know it runs under the sanitizers asks this, whichever compiler built it
  # (GCC names AddressSanitizer with __SANITIZE_ADDRESS__, Clang 14 does not).
  add_compile_definitions(SCENIRA_SANITIZED=1)
endif()

# scenira_layer(<target> [LIBS ...]): a shared library from every .cpp in the calling folder
# (subfolders included). Layers are shared so that one registry (filters, notifications,
# defaults) exists per process even when plug-ins link them too.
function(scenira_layer target)
  cmake_parse_arguments(L "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    # A layer that has no code yet still names what it stands on, for those that link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LIBS})
    return()
  endif()
  add_library(${target} SHARED ${srcs})
  target_compile_options(${target} PRIVATE ${SCENIRA_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# scenira_gtest(<name> SOURCES ... LIBS ... [GUI]): one GoogleTest program; each TEST becomes a
# CTest case. Non-GUI tests run on Qt's offscreen platform; GUI tests (labelled "gui") need the
# X display that scripts/test provides with xvfb-run. Tests know the source and build trees
# through SCENIRA_SOURCE_DIR and SCENIRA_BUILD_DIR.
#
# SERIAL names the cases (gtest filter patterns) that need the display to themselves: those that
# rely on their window staying the active one for shortcuts, or that move the one pointer of the
# display through a real drag. Beside other windows' tests on the same display they would lose
# the focus or the pointer to them, so CTest runs them alone.
function(scenira_gtest name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS;SERIAL" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SCENIRA_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SCENIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SCENIRA_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Widgets GTest::gtest GTest::gmock)
  if(T_GUI)
    target_compile_definitions(${name} PRIVATE SCENIRA_GUI_TEST=1)
    set(props ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" LABELS gui)
  else()
    set(props LABELS unit)
  endif()
  if(T_SERIAL)
    list(JOIN T_SERIAL ":" serial)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${serial}"
      PROPERTIES ${props} TIMEOUT 300)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${serial}"
      PROPERTIES ${props} RUN_SERIAL TRUE TIMEOUT 300)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props} TIMEOUT 300)
  endif()
endfunction()


# scenira_bundle_resources(<target> <destination>): a target that copies every file below the
# source tree's Resources/ into <destination> (same relative path) and compiles each Qt Linguist
# source "<Table>.ts" into "<Table>.qm", the strings table of that name. The main bundle and the
# exporter's own bundle (which carries the document model again) both hold these resources.
function(scenira_bundle_resources target destination)
  set(source ${CMAKE_SOURCE_DIR}/Resources)
  file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
  set(outputs)
  foreach(rel ${resource_files})
    if(rel STREQUAL "CMakeLists.txt")
      continue()
    endif()
    get_filename_component(ext ${rel} LAST_EXT)
    get_filename_component(reldir ${rel} DIRECTORY)
    if(ext STREQUAL ".ts")
      get_filename_component(base ${rel} NAME_WLE)
      set(out ${destination}/${reldir}/${base}.qm)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${destination}/${reldir}
        COMMAND Qt6::lrelease -silent ${source}/${rel} -qm ${out}
        DEPENDS ${source}/${rel} VERBATIM)
    else()
      set(out ${destination}/${rel})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source}/${rel} ${out}
        DEPENDS ${source}/${rel} VERBATIM)
    endif()
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
