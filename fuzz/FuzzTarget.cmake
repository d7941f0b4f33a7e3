# Shared by every fuzz/<name>/CMakeLists.txt: each target is a project of its own, built with
# clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, over the sources it names.
#   include(../FuzzTarget.cmake)
#   brondavox_fuzz_target(<name> SOURCES <files...> [QT])   the executable fuzz_<name>
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "libFuzzer needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()
set(BRONDAVOX_SRC ${CMAKE_CURRENT_LIST_DIR}/../src)

function(brondavox_fuzz_target name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE ${BRONDAVOX_SRC})
  if(ARG_QT)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
    target_link_libraries(fuzz_${name} PRIVATE Qt6::Core)
    target_compile_definitions(fuzz_${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_USE_QSTRINGBUILDER)
  endif()
  target_compile_options(fuzz_${name} PRIVATE -g -O1 -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
