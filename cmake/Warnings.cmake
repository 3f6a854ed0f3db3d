# Every target of the project builds with the same strict warnings; warnings are errors.
function(corvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # Log records name their source file relative to the project root.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endfunction()
