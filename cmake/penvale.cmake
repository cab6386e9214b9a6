# Shared compile settings for every target of the project.
add_library(penvale_options INTERFACE)
target_compile_options(penvale_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
target_compile_definitions(penvale_options INTERFACE
  QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER)
if(PENVALE_SANITIZE)
  target_compile_options(penvale_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(penvale_options INTERFACE -fsanitize=address,undefined)
endif()

# One library per layer; sources are every .cpp under the layer's folder.
function(penvale_layer name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC penvale_options ${ARGN})
  target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src/pch.h")
endfunction()
