# Shared compile settings for every target of the project.
include(CheckLinkerFlag)

option(PENVALE_UNITY "Compile each source folder of a layer as one unit" ON)

add_library(penvale_options INTERFACE)
if(MSVC)
  # /utf-8: the sources hold Chinese string literals.
  target_compile_options(penvale_options INTERFACE /W4 /WX /permissive- /utf-8 /Zc:__cplusplus)
else()
  target_compile_options(penvale_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
endif()
target_compile_definitions(penvale_options INTERFACE
  QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER)

if(PENVALE_SANITIZE)
  if(MSVC)
    # The Microsoft compiler has AddressSanitizer only.
    target_compile_options(penvale_options INTERFACE /fsanitize=address)
  else()
    target_compile_options(penvale_options INTERFACE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(penvale_options INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# Test and benchmark executables: no debug information outside Debug builds (the sanitizer
# build is Debug). Writing and linking it for every executable was most of a clean build's
# disk traffic; the layer libraries keep theirs for the program.
add_library(penvale_exe_options INTERFACE)
if(NOT MSVC)
  target_compile_options(penvale_exe_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-g0>)
  target_link_options(penvale_exe_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:LINKER:--strip-debug>)
endif()

# A faster linker when the compiler can use one: the many test executables are linked after
# every change of a layer.
if(NOT MSVC)
  check_linker_flag(CXX "-fuse-ld=lld" PENVALE_HAVE_LLD)
  if(PENVALE_HAVE_LLD)
    target_link_options(penvale_options INTERFACE -fuse-ld=lld)
  else()
    check_linker_flag(CXX "-fuse-ld=gold" PENVALE_HAVE_GOLD)
    if(PENVALE_HAVE_GOLD)
      target_link_options(penvale_options INTERFACE -fuse-ld=gold)
    endif()
  endif()
endif()

# One library per layer; sources are every .cpp under the layer's folder.
# With PENVALE_UNITY each folder is compiled as one unit: the Qt headers are then read once
# per folder instead of once per file. Names with internal linkage (anonymous namespaces,
# static functions) must therefore be unique within a folder; a file that cannot follow
# that is listed in PENVALE_UNITY_SKIP (paths relative to src/, set in src/CMakeLists.txt).
function(penvale_layer name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC penvale_options ${ARGN})
  target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src/pch.h")
  if(PENVALE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    foreach(src ${_srcs})
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/src" "${src}")
      if(rel IN_LIST PENVALE_UNITY_SKIP)
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        continue()
      endif()
      get_filename_component(folder "${rel}" DIRECTORY)
      string(REPLACE "/" "_" group "${folder}")
      set_source_files_properties("${src}" PROPERTIES UNITY_GROUP "${group}")
    endforeach()
  endif()
endfunction()
