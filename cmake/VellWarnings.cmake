# Warnings for the project's own targets.
function(vell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# In the sanitizer builds, test programs, benchmarks and fuzz replays are compiled with light
# optimisation only: they are most of what those builds compile and little of what their runs execute
# (the library and the test support keep the build's own level).
set(VELL_TEST_CODE_OPTIONS "")
if(VELL_SANITIZE OR VELL_SANITIZE_THREAD)
  set(VELL_TEST_CODE_OPTIONS -Og)
endif()
function(vell_test_code target)
  vell_warnings(${target})
  target_compile_options(${target} PRIVATE ${VELL_TEST_CODE_OPTIONS})
endfunction()
