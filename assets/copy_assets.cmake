# Run with cmake -P. Copies fonts and images as they are and the flags with
# lower-case names, keeping only names the runtime's strict lookup can reach.
file(MAKE_DIRECTORY "${DEST}/fonts" "${DEST}/images" "${DEST}/flags")

foreach(f ${FONTS})
  if(EXISTS "${f}")
    file(COPY "${f}" DESTINATION "${DEST}/fonts")
  endif()
endforeach()

foreach(f ${IMAGES})
  file(COPY "${f}" DESTINATION "${DEST}/images")
endforeach()

if(FLAGS_DIR AND EXISTS "${FLAGS_DIR}")
  file(GLOB flags "${FLAGS_DIR}/*.png")
  set(count 0)
  foreach(f ${flags})
    get_filename_component(name "${f}" NAME_WE)
    string(TOLOWER "${name}" lower)
    if(lower MATCHES "^[a-z0-9-]+$")
      configure_file("${f}" "${DEST}/flags/${lower}.png" COPYONLY)
      math(EXPR count "${count} + 1")
    else()
      message(WARNING "flags: skipped ${f}: name outside [a-z0-9-]")
    endif()
  endforeach()
  message(STATUS "flags: ${count} images in ${DEST}/flags")
endif()
