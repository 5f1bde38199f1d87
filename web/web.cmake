# Targets for the browser build, standing in for the find_package results of
# the desktop build: the SDL libraries come from the static wasm prefix built
# by scripts/web-libs; the header-only libraries from the system headers,
# without the rest of /usr/include (its C library is not the browser's).
set(GOMOKU_WASM_LIBS "" CACHE PATH "Prefix of the static wasm libraries (printed by scripts/web-libs)")
if(NOT EXISTS "${GOMOKU_WASM_LIBS}/VERSIONS")
  message(FATAL_ERROR "GOMOKU_WASM_LIBS must name the folder scripts/web-libs printed")
endif()
set(GOMOKU_TESTS OFF CACHE BOOL "" FORCE)
set(GOMOKU_BENCH OFF CACHE BOOL "" FORCE)

# The engine reports failures by exception; the browser build keeps them.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

set(_headers ${CMAKE_BINARY_DIR}/system-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(h nlohmann msgpack msgpack.hpp)
  if(NOT EXISTS ${_headers}/${h})
    file(CREATE_LINK /usr/include/${h} ${_headers}/${h} SYMBOLIC)
  endif()
endforeach()

function(_gomoku_web_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES ${ARGN})
endfunction()

foreach(t Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  _gomoku_web_target(${t})
endforeach()
_gomoku_web_target(nlohmann_json::nlohmann_json INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers}
  INTERFACE_INCLUDE_DIRECTORIES ${_headers})
_gomoku_web_target(msgpack-cxx INTERFACE_INCLUDE_DIRECTORIES ${_headers}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers}
  INTERFACE_COMPILE_DEFINITIONS "MSGPACK_NO_BOOST;MSGPACK_DEFAULT_API_VERSION=3")

set(_p ${GOMOKU_WASM_LIBS})
_gomoku_web_target(SDL2::SDL2
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include;${_p}/include/SDL2"
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libSDL2.a")
_gomoku_web_target(harfbuzz::harfbuzz
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include/harfbuzz"
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libharfbuzz.a;${_p}/lib/libfreetype.a")
_gomoku_web_target(fribidi::fribidi
  INTERFACE_INCLUDE_DIRECTORIES "${_p}/include/fribidi"
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libfribidi.a")
_gomoku_web_target(SDL2_ttf::SDL2_ttf
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libSDL2_ttf.a;harfbuzz::harfbuzz;SDL2::SDL2")
_gomoku_web_target(SDL2_image::SDL2_image
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libSDL2_image.a;${_p}/lib/libpng16.a;${_p}/lib/libz.a;SDL2::SDL2")
_gomoku_web_target(SDL2_mixer::SDL2_mixer
  INTERFACE_LINK_LIBRARIES "${_p}/lib/libSDL2_mixer.a;SDL2::SDL2")
unset(_p)
