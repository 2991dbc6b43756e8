# Warnings for the project's own targets.
function(vell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# In the sanitizer builds, test programs, benchmarks and fuzz replays are compiled with light
# optimisation only: they are most of what those builds compile and little of what their runs execute
# (the library and the test support keep the build's own level).
set(VELL_TEST_CODE_OPTIONS "")
set(VELL_TEST_DRIVER_OPTIONS "")
if(VELL_SANITIZE OR VELL_SANITIZE_THREAD)
  set(VELL_TEST_CODE_OPTIONS -Og)
endif()
# Test programs and benchmarks drive the library, whose own code carries every check: their own code
# goes without line tables (a tenth of its compile time; a report names its functions, and the
# library's files and lines), without the undefined-behaviour checks, which cost a third of it, and
# without poisoning each local at the end of its scope (a quarter of what is left: every assertion's
# temporaries are poisoned and unpoisoned). Their heap and stack buffers keep their red zones, so
# the library's reads and writes past them are still caught. Fuzz replays keep every check (some
# compile library sources in).
if(VELL_SANITIZE OR VELL_SANITIZE_THREAD)
  set(VELL_TEST_DRIVER_OPTIONS -g0)
endif()
if(VELL_SANITIZE)
  list(APPEND VELL_TEST_DRIVER_OPTIONS -fno-sanitize=undefined -fno-sanitize-address-use-after-scope)
endif()
function(vell_test_code target)
  vell_warnings(${target})
  target_compile_options(${target} PRIVATE ${VELL_TEST_CODE_OPTIONS})
endfunction()
function(vell_test_driver target)
  vell_test_code(${target})
  target_compile_options(${target} PRIVATE ${VELL_TEST_DRIVER_OPTIONS})
endfunction()
