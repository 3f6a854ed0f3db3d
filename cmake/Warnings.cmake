# Every target of the project builds with the same strict warnings. They are errors only with
# CORVEX_WERROR (on in scripts/test.sh), so a user's build never stops on a new compiler's new
# warning. C sources get the flags that are valid in C.
function(corvex_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wformat=2 -Wvla $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
  if(CORVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Log records name their source file relative to the project root.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endfunction()
