# libFuzzer targets. With CORVEX_FUZZ (clang) the whole build is instrumented for the fuzzer and
# the sanitizers, and each target is a libFuzzer binary; in the ordinary build each target is
# linked with a replay driver and its corpus replays as a CTest case.
if(CORVEX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # clang 14 cannot emit the function-type check of UBSan for coroutine bodies ("Cannot represent
  # a difference across sections"), and the service library's IPC code is made of coroutines.
  add_compile_options(-fno-sanitize=function)
  add_link_options(-fsanitize=address,undefined)
endif()

# corvex_fuzz_target(<name> <source> <libs...>): the target fuzz_<name> over <source>, linked to
# <libs>; its corpus is corpus/<name> beside the calling CMakeLists.txt.
function(corvex_fuzz_target name source)
  if(CORVEX_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
    add_test(NAME fuzz_replay_${name}
      COMMAND fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  corvex_warnings(fuzz_${name})
endfunction()
