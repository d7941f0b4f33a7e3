# Shared build rules for every Brondavox target.

set(BRONDAVOX_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpointer-arith -Wformat=2)

# Applies the project's warnings and Qt text rules to a target.
function(brondavox_target_defaults target)
  target_compile_options(${target} PRIVATE ${BRONDAVOX_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    BRONDAVOX_VERSION_TEXT="${PROJECT_VERSION}"
    BRONDAVOX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    BRONDAVOX_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    BRONDAVOX_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    BRONDAVOX_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
endfunction()

# brondavox_include_root(<target> <subsystem> <PUBLIC|PRIVATE>)
# A subsystem's headers are included as "<subsystem>/File.h" through an include root of its own:
# a folder in the build tree that holds nothing but a link named <subsystem> to the subsystem's
# source folder. The root is public to what links the library and unknown to everything else, so
# including a header of a library a target does not link fails to build.
function(brondavox_include_root target subsystem scope)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${subsystem})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${subsystem})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${subsystem} ${root}/${subsystem} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# brondavox_library(<subsystem> SOURCES ... [LIBS ...])
# Builds the subsystem's static library "bvx_<subsystem>"; its headers are included as
# "<subsystem>/File.h" by the library itself and by what links it (LIBS are linked publicly: their
# headers appear in this library's own).
function(brondavox_library subsystem)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(bvx_${subsystem} STATIC ${ARG_SOURCES})
  brondavox_include_root(bvx_${subsystem} ${subsystem} PUBLIC)
  target_link_libraries(bvx_${subsystem} PUBLIC ${ARG_LIBS})
  brondavox_target_defaults(bvx_${subsystem})
endfunction()

# brondavox_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest program registered with CTest. Every test runs with its homes and settings in a
# temporary folder, so no test ever touches the user's real files. Each test carries the program's
# name as its label, so one program's tests run alone with `ctest -L <name>`.
function(brondavox_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} bvx_testsupport GTest::gtest GTest::gmock)
  brondavox_target_defaults(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77 LABELS ${name})
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, in name order.
function(brondavox_add_child_folders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# brondavox_portable_marker(<target>)
# Puts the portable-copy marker beside a program of the build tree, so that a program run from
# the build keeps its home there. Installing copies the program only, never the marker.
function(brondavox_portable_marker target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/cmake/brondavox-portable
            $<TARGET_FILE_DIR:${target}>/brondavox-portable
    VERBATIM)
endfunction()
