# Warnings are errors in every target of this project.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations)

# GCC 12's optimiser reports overlapping copies inside std::string that cannot
# happen (GCC bug 105329). Remove once the project builds with GCC 13 or newer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

if(QUARVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUARVEL_FUZZ needs clang (libFuzzer); found ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Every library is instrumented for coverage; the targets link libFuzzer's main.
  # Pragmas in the code silence GCC warnings that clang does not know.
  add_compile_options(-Wno-unknown-warning-option)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Keeps this build's instrumented std::shared_ptr internals from standing in
  # for JavaScriptCore's own (see the script for why).
  add_link_options(LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/sanitizer-exports.map)
endif()

# Adds one test executable per source file matching GLOB_PATTERN.
#   quarvel_add_tests(<glob pattern> LIBS <libs...>)
function(quarvel_add_tests pattern)
  # SHARED_KEYRING: test files (without extension) whose tests run the real
  # host, which keeps its refresh token under the program's own identifier in
  # the session's one keyring and asks the session bus's one tray watcher
  # whether a tray host is there; they take turns with each other.
  # REAL_WINDOW: test files whose tests each open a real window: a WebKit web
  # process and network process that render in software, often the demo
  # service too. Each counts as two processors, so that `ctest -j` on a small
  # machine does not start as many of them as it has processors.
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SHARED_KEYRING;REAL_WINDOW" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${pattern})
  foreach(_src IN LISTS _sources)
    get_filename_component(_name ${_src} NAME_WE)
    get_filename_component(_dir ${_src} DIRECTORY)
    get_filename_component(_area ${_dir} NAME)
    set(_target "${_area}-${_name}")
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} quarvel_test_support GTest::gtest GTest::gtest_main)
    set(_costs "")
    if(_name IN_LIST ARG_SHARED_KEYRING)
      list(APPEND _costs RESOURCE_LOCK program-keyring)
    endif()
    if(_name IN_LIST ARG_REAL_WINDOW)
      list(APPEND _costs PROCESSORS 2)
    endif()
    gtest_discover_tests(${_target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${_area};${ARG_LABELS}" ${_costs})
  endforeach()
endfunction()
