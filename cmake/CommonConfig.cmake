# Language level, warnings and defines shared by every target of the project.
add_library(corvane_options INTERFACE)
target_compile_features(corvane_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(corvane_options INTERFACE -Wall -Wextra)
# The builds of .ci/run turn every warning into an error, so the tree stays clean with each compiler.
option(CORVANE_WERROR "Treat warnings as errors" OFF)
if(CORVANE_WERROR)
  target_compile_options(corvane_options INTERFACE -Werror)
endif()
# Large files and a 64-bit time_t on 32-bit glibc too (i386: dates past 2038); no change on x86-64.
# The libraries we link pass no time_t in their interfaces, except curl_getdate(), which we do not use.
target_compile_definitions(corvane_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  CORVANE_VERSION="${PROJECT_VERSION}"
  _FILE_OFFSET_BITS=64 _TIME_BITS=64)

if(CORVANE_SANITIZE)
  target_compile_options(corvane_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(corvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  target_compile_options(corvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Adds every source of the calling folder to a static library; new units need no edit here.
function(corvane_glob_library name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _sources)
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_empty} "// This library has no units yet.\n")
    set(_sources ${_empty})
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC corvane_options)
endfunction()
