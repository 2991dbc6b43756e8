# Unity batches. Most of a source's compile time goes to its headers and to the inline code it
# shares with its neighbours, and the sanitizer builds instrument all of it again for each source: so
# the sources of a test program, and those of each folder of the library in the sanitizer builds, are
# compiled a few at a time as one unit (CMake's unity builds). A failure still names the source and
# line it comes from.
#
# Sources of one program (or one folder of the library) share one unit: a name two of them define
# at file scope (an anonymous namespace, a static) must not clash. Configure with
# -DVELL_UNITY_BATCH_SIZE=0 to compile each program and each folder as a single unit, which shows
# every such clash at once, whatever the batches; 1 compiles every source alone.
set(VELL_UNITY_BATCH_SIZE 16 CACHE STRING
  "Sources compiled as one unit (0: a whole program or library folder; 1: each source alone)")
if(NOT VELL_UNITY_BATCH_SIZE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VELL_UNITY_BATCH_SIZE must be a count of sources, not '${VELL_UNITY_BATCH_SIZE}'")
endif()

# GCC spares a source's own types from -Wsubobject-linkage (a test deriving from a fixture in an
# anonymous namespace), but a batch includes its sources as if they were headers.
set(VELL_UNITY_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

option(VELL_PRECOMPILE_HEADERS "Precompile the headers every test source and most benchmarks include (GCC)" ON)

# Headers precompiled once for several programs (GCC only: other compilers take a precompiled header
# only with exactly its own flags). The header must be made with the programs' flags, so it comes
# from an object library <target> compiled as they are: linked to LINK, given the test programs'
# options and then OPTIONS. Nothing is made where headers are not precompiled.
function(vell_precompiled_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;OPTIONS;HEADERS")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT VELL_PRECOMPILE_HEADERS)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp CONTENT "// Precompiled headers only.\n")
  add_library(${target} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE ${arg_LINK})
  # A header made for position-independent code is refused by executables' units.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  vell_test_driver(${target})
  target_compile_options(${target} PRIVATE ${arg_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${arg_HEADERS})
endfunction()

# A program takes the headers <headers> precompiled, where they are.
function(vell_reuse_precompiled_headers program headers)
  if(TARGET ${headers})
    target_precompile_headers(${program} REUSE_FROM ${headers})
  endif()
endfunction()

# A program's sources, in batches.
function(vell_unity_program target)
  if(NOT VELL_UNITY_BATCH_SIZE EQUAL 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELL_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE ${VELL_UNITY_OPTIONS})
  endif()
endfunction()

# A library's sources, in batches within each folder, so that sources added to one folder leave the
# other folders' batches as they were.
function(vell_unity_folders target)
  if(VELL_UNITY_BATCH_SIZE EQUAL 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(skip ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$" OR skip)
      continue()
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    file(RELATIVE_PATH folder ${source_dir} ${folder})
    string(MAKE_C_IDENTIFIER "folder_${folder}" folder_id)
    if(NOT DEFINED count_${folder_id})
      set(count_${folder_id} 0)
    endif()
    set(batch 0)
    if(VELL_UNITY_BATCH_SIZE GREATER 0)
      math(EXPR batch "${count_${folder_id}} / ${VELL_UNITY_BATCH_SIZE}")
    endif()
    math(EXPR count_${folder_id} "${count_${folder_id}} + 1")
    set_source_files_properties(${path} PROPERTIES UNITY_GROUP ${folder_id}_${batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${target} PRIVATE ${VELL_UNITY_OPTIONS})
endfunction()
