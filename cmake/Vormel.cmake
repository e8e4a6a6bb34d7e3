# Helpers shared by every module's CMakeLists.txt.
#
#   vormel_library(NAME SOURCES a.cpp ... DEPS target ...)    -> static library vormel_NAME
#   vormel_test(NAME LABEL unit|integration|desktop SOURCES ... DEPS ... [ENV K=V ...] [TIMEOUT s])
#   vormel_bench(NAME SOURCES ... DEPS ...)
#   vormel_fuzz(NAME SOURCES ... DEPS ...)                   (only with VORMEL_FUZZ; seeds in
#                                                             the folder's fuzz_seeds/)
#
# Includes are rooted at src/: #include "settings/settings.h".

set(VORMEL_SRC_ROOT "${CMAKE_SOURCE_DIR}/src")
set(VORMEL_PRIVATE_WORLD "${CMAKE_SOURCE_DIR}/tests/support/private-world")

function(vormel_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${parent}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

function(vormel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vormel_${name} STATIC ${A_SOURCES})
  target_include_directories(vormel_${name} PUBLIC "${VORMEL_SRC_ROOT}")
  target_link_libraries(vormel_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  vormel_use_pch(vormel_${name} library)
endfunction()

set(VORMEL_TESTS_ROOT "${CMAKE_SOURCE_DIR}/tests")

# Two precompiled headers serve the whole build: cmake/pch/library.h for every library and
# benchmark, cmake/pch/test.h for every test. Each is built once, by a target of its own made
# at the top level, and reused by the rest, so every user must compile with its flags: the
# same optimisation level and the definitions of the libraries it holds (fmt, GoogleTest).
# -Winvalid-pch tells when a target cannot use it and parses the headers on its own instead.
# -pthread is everywhere because GTK's flags bring it, and with it a macro the headers test.
option(VORMEL_PCH "Share precompiled headers across targets" ON)
set(VORMEL_PCH_DIR "${CMAKE_CURRENT_LIST_DIR}/pch")

function(vormel_precompiled_headers)
  if(NOT VORMEL_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The JSON types, compiled once for every user of the precompiled headers (cmake/pch/json.h).
    add_library(vormel_json_types STATIC "${VORMEL_PCH_DIR}/json.cpp")
    target_link_libraries(vormel_json_types PUBLIC nlohmann_json::nlohmann_json)
  endif()
  set(source "${CMAKE_BINARY_DIR}/vormel_pch.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Builds the shared precompiled headers.\n")
  add_library(vormel_pch_library OBJECT "${source}")
  target_link_libraries(vormel_pch_library PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(vormel_pch_library PRIVATE "${VORMEL_PCH_DIR}/library.h")
  target_compile_options(vormel_pch_library PRIVATE -pthread)
  add_library(vormel_pch_test OBJECT "${source}")
  target_link_libraries(vormel_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(vormel_pch_test PRIVATE "${VORMEL_PCH_DIR}/test.h")
  target_compile_options(vormel_pch_test PRIVATE -pthread)
  vormel_test_code_options(vormel_pch_test)
endfunction()

# KIND is library or test.
function(vormel_use_pch target kind)
  if(NOT VORMEL_PCH)
    return()
  endif()
  if(TARGET vormel_json_types)
    target_link_libraries(${target} PRIVATE vormel_json_types)
  endif()
  target_precompile_headers(${target} REUSE_FROM vormel_pch_${kind})
  target_compile_options(${target} PRIVATE -Winvalid-pch -pthread)
  # g++ before 13 drops the diagnostic pragmas of a precompiled header, among them libstdc++'s
  # own silencing of its string copies' false alarms; these three would otherwise come back.
  target_compile_options(${target} PRIVATE
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>")
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  if(kind STREQUAL "test")
    target_link_libraries(${target} PRIVATE GTest::gtest)
  endif()
endfunction()

# A test's own code is not optimised, while the libraries it tests keep the build type's -O3: the
# optimiser costs half of a test source's build time, and the tests spend theirs in the libraries
# and in the processes they drive.
set(VORMEL_TEST_CODE_OPTIONS "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>")
function(vormel_test_code_options target)
  target_compile_options(${target} PRIVATE ${VORMEL_TEST_CODE_OPTIONS})
endfunction()

# The object library holding PATH, made by the first test that lists it; it compiles with that
# test's dependencies, for their include folders and definitions.
function(vormel_shared_test_source path out deps)
  file(RELATIVE_PATH relative "${VORMEL_TESTS_ROOT}" "${path}")
  string(MAKE_C_IDENTIFIER "vormel_shared_${relative}" target)
  if(NOT TARGET ${target})
    add_library(${target} OBJECT "${path}")
    target_include_directories(${target} PRIVATE "${VORMEL_SRC_ROOT}" "${VORMEL_TESTS_ROOT}")
    target_link_libraries(${target} PRIVATE ${deps})
    vormel_test_code_options(${target})
    vormel_use_pch(${target} test)
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(vormel_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "vormel_test(${name}) needs a LABEL")
  endif()
  if(A_LABEL STREQUAL "desktop" AND NOT VORMEL_DESKTOP)
    return()
  endif()
  # A support source of tests/ that several test folders list (a loopback server, an X client)
  # is compiled once and its objects shared.
  set(sources)
  foreach(source IN LISTS A_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE own)
    cmake_path(IS_PREFIX VORMEL_TESTS_ROOT "${path}" NORMALIZE in_tests)
    if(NOT own AND in_tests AND path MATCHES "\\.cpp$" AND NOT source MATCHES "^\\$<")
      vormel_shared_test_source("${path}" shared "${A_DEPS}")
      list(APPEND sources "$<TARGET_OBJECTS:${shared}>")
    else()
      list(APPEND sources "${source}")
    endif()
  endforeach()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE "${VORMEL_SRC_ROOT}" "${CMAKE_SOURCE_DIR}/tests")
  vormel_test_code_options(test_${name})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vormel_use_pch(test_${name} test)
  if(A_LABEL STREQUAL "desktop")
    add_test(NAME ${name} COMMAND "${VORMEL_PRIVATE_WORLD}" $<TARGET_FILE:test_${name}>)
  else()
    add_test(NAME ${name} COMMAND test_${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "VORMEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VORMEL_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
endfunction()

# A test that is a script (shell, python, node) rather than a GoogleTest binary.
function(vormel_script_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "COMMAND;ENV" ${ARGN})
  if(A_LABEL STREQUAL "desktop" AND NOT VORMEL_DESKTOP)
    return()
  endif()
  if(A_LABEL STREQUAL "desktop")
    add_test(NAME ${name} COMMAND "${VORMEL_PRIVATE_WORLD}" ${A_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${A_COMMAND})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "VORMEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VORMEL_BINARY_DIR=${CMAKE_BINARY_DIR};${A_ENV}")
endfunction()

function(vormel_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VORMEL_BENCH)
    return()
  endif()
  add_executable(bench_${name} ${A_SOURCES})
  target_include_directories(bench_${name} PRIVATE "${VORMEL_SRC_ROOT}")
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  vormel_use_pch(bench_${name} library)
endfunction()

function(vormel_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VORMEL_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${A_SOURCES})
  target_include_directories(fuzz_${name} PRIVATE "${VORMEL_SRC_ROOT}")
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  # scripts/fuzz starts each target from the seeds kept beside its source, in fuzz_seeds/.
  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds")
  if(IS_DIRECTORY "${seeds}")
    file(WRITE "${CMAKE_BINARY_DIR}/fuzz-seeds/fuzz_${name}" "${seeds}\n")
  else()
    file(REMOVE "${CMAKE_BINARY_DIR}/fuzz-seeds/fuzz_${name}")
  endif()
endfunction()

# vormel_web_ui(SOURCE_DIR ui OUTPUT_DIR dist [ENV NAME=VALUE...])
# Makes OUTPUT_DIR/index.html a build output: `npm run build` runs in SOURCE_DIR whenever the
# file is missing or older than any web UI source, so a fresh clone builds in one step. ENV is
# the build's environment (the page's build settings); a changed value builds it again. A build
# directory that has not built it yet (a second build directory, a fresh one beside a built dist/)
# leaves a dist/ as it is when it is newer than every source and was built with the same ENV
# (recorded beside it in OUTPUT_DIR.env).
function(vormel_web_ui)
  cmake_parse_arguments(A "" "SOURCE_DIR;OUTPUT_DIR" "ENV" ${ARGN})
  find_program(VORMEL_NPM npm)
  if(NOT VORMEL_NPM)
    message(STATUS "vormel_web_ui: npm not found; ${A_OUTPUT_DIR} must be built by hand")
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${A_SOURCE_DIR}/src/*" "${A_SOURCE_DIR}/public/*")
  file(GLOB top_level CONFIGURE_DEPENDS "${A_SOURCE_DIR}/*.json" "${A_SOURCE_DIR}/*.html"
       "${A_SOURCE_DIR}/*.js" "${A_SOURCE_DIR}/*.ts")
  # Rewritten only when the values change, so that only then it makes the page older.
  set(env_stamp "${CMAKE_CURRENT_BINARY_DIR}/web_ui_env.txt")
  string(JOIN "\n" env_text ${A_ENV})
  file(CONFIGURE OUTPUT "${env_stamp}" CONTENT "${env_text}\n" @ONLY)
  add_custom_command(
    OUTPUT "${A_OUTPUT_DIR}/index.html"
    COMMAND "${CMAKE_COMMAND}" -E env ${A_ENV} bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/web_ui_build.sh"
            "${VORMEL_NPM}" "${A_OUTPUT_DIR}/index.html" "${A_OUTPUT_DIR}.env" "${env_stamp}"
            ${sources} ${top_level}
    WORKING_DIRECTORY "${A_SOURCE_DIR}"
    DEPENDS ${sources} ${top_level} "${env_stamp}"
    COMMENT "Building the web UI into ${A_OUTPUT_DIR}"
    VERBATIM)
endfunction()
