# Targets for the browser build, standing in for the find_package results of
# the desktop build: the SDL libraries come from the static wasm prefix built
# by scripts/web-libs; the header-only libraries from the system headers,
# without the rest of /usr/include (its C library is not the browser's).
set(GOMOKU_WASM_LIBS "" CACHE PATH "Prefix of the static wasm libraries (printed by scripts/web-libs)")
if(NOT EXISTS "${GOMOKU_WASM_LIBS}/VERSIONS")
  message(FATAL_ERROR "GOMOKU_WASM_LIBS must name the folder scripts/web-libs printed")
endif()
# pkg-config and find_package look in the wasm prefix only, so a library found
# that way (harfbuzz, fribidi, freetype) is the browser's and not the system's.
set(ENV{PKG_CONFIG_LIBDIR} "${GOMOKU_WASM_LIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH ${GOMOKU_WASM_LIBS})
list(APPEND CMAKE_PREFIX_PATH ${GOMOKU_WASM_LIBS})
set(GOMOKU_TESTS OFF CACHE BOOL "" FORCE)
set(GOMOKU_BENCH OFF CACHE BOOL "" FORCE)

# The engine reports failures by exception; the browser build keeps them.
add_compile_options(-fexceptions)
# clang 14 finds the coroutine traits in std::experimental and says so each time.
add_compile_options(-Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions)

set(_headers ${CMAKE_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(h nlohmann msgpack msgpack.hpp)
  if(NOT EXISTS ${_headers}/${h})
    file(CREATE_LINK /usr/include/${h} ${_headers}/${h} SYMBOLIC)
  endif()
endforeach()

foreach(t Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads nlohmann_json::nlohmann_json msgpack-cxx
          SDL2::SDL2 harfbuzz::harfbuzz fribidi::fribidi SDL2_ttf::SDL2_ttf SDL2_image::SDL2_image SDL2_mixer::SDL2_mixer)
  add_library(${t} INTERFACE IMPORTED GLOBAL)
endforeach()
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_headers})
target_include_directories(msgpack-cxx SYSTEM INTERFACE ${_headers})
target_compile_definitions(msgpack-cxx INTERFACE MSGPACK_NO_BOOST MSGPACK_DEFAULT_API_VERSION=3)

set(_p ${GOMOKU_WASM_LIBS})
target_include_directories(SDL2::SDL2 SYSTEM INTERFACE ${_p}/include ${_p}/include/SDL2)
target_link_libraries(SDL2::SDL2 INTERFACE ${_p}/lib/libSDL2.a)
target_include_directories(harfbuzz::harfbuzz SYSTEM INTERFACE ${_p}/include/harfbuzz ${_p}/include/freetype2)
target_link_libraries(harfbuzz::harfbuzz INTERFACE ${_p}/lib/libharfbuzz.a ${_p}/lib/libfreetype.a ${_p}/lib/libpng16.a ${_p}/lib/libz.a)
target_include_directories(fribidi::fribidi SYSTEM INTERFACE ${_p}/include/fribidi)
target_link_libraries(fribidi::fribidi INTERFACE ${_p}/lib/libfribidi.a)
target_link_libraries(SDL2_ttf::SDL2_ttf INTERFACE ${_p}/lib/libSDL2_ttf.a harfbuzz::harfbuzz SDL2::SDL2)
target_link_libraries(SDL2_image::SDL2_image INTERFACE ${_p}/lib/libSDL2_image.a ${_p}/lib/libpng16.a ${_p}/lib/libz.a SDL2::SDL2)
target_link_libraries(SDL2_mixer::SDL2_mixer INTERFACE ${_p}/lib/libSDL2_mixer.a SDL2::SDL2)
unset(_p)
