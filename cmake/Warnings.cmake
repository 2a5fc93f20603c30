# Warning flags shared by every target of the project, and the sanitizer switch.
if(OBRALEC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(obralec_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(OBRALEC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
