# Each library's headers are reachable only through the library itself: a file that includes
# "batch/Jpeg.h" compiles only where its target links obralec_batch. The headers of a folder are
# forwarded from <build>/include/<folder>/<folder>/, and that folder alone is the library's
# public include directory, so no target sees the source tree's root.
get_filename_component(OBRALEC_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(obralec_public_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${OBRALEC_SOURCE_ROOT}/${folder}/*.h)
  # A forwarder of a header that is gone would still compile an include of it.
  file(GLOB forwarders ${root}/${folder}/*.h)
  foreach(forwarder ${forwarders})
    get_filename_component(name ${forwarder} NAME)
    if(NOT EXISTS ${OBRALEC_SOURCE_ROOT}/${folder}/${name})
      file(REMOVE ${forwarder})
    endif()
  endforeach()
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${root}/${folder}/${name} CONTENT "#include \"${header}\"\n" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
