# ASan + UBSan for the whole build when CORVEX_SANITIZE is on; any UB report fails the run.
if(CORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
