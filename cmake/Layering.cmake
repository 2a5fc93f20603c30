# Each library's headers are reachable only through the library itself: a file that includes
# "batch/Jpeg.h" compiles only where its target links obralec_batch. The headers of a folder are
# forwarded from <build>/include/<folder>/<folder>/, and that folder alone is the library's
# public include directory, so no target sees the source tree's root.
function(obralec_public_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${root}/${folder}/${name} CONTENT "#include \"${header}\"\n" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
