# Helpers that give every module the same shape: one static library, one
# GoogleTest executable labelled with the module's short name, and optional
# libFuzzer targets.

# kx_library(<target> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
function(kx_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Header-only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
endfunction()

# Tests whose labels match this regular expression are defined but neither built nor run: the
# tsan preset sets it to the labels of tests that link uninstrumented libraries.
set(KX_SKIP_TEST_LABELS "" CACHE STRING "Regular expression of test labels left out of the build")

# kx_tests(<target> LABEL <label> ... SOURCES ... DEPS ... [RUNNER <command> ...])
# LABEL: the module's short name, then any labels by which a run leaves tests out (such as
# "keyring" or "<module>-x11" for code linked with uninstrumented libraries).
# RUNNER: a command that starts what the tests need (a service, a session bus) and runs the
# test program given as its arguments.
# Every test program built is part of the target kx_test_programs, which is all that the
# sanitizer stages build.
function(kx_tests target)
  cmake_parse_arguments(ARG "" "" "LABEL;SOURCES;DEPS;RUNNER" ${ARGN})
  set(skipped OFF)
  if(KX_SKIP_TEST_LABELS)
    foreach(label IN LISTS ARG_LABEL)
      if(label MATCHES "${KX_SKIP_TEST_LABELS}")
        set(skipped ON)
      endif()
    endforeach()
  endif()
  if(skipped)
    # Still a target, so that the module's later settings on it hold; never built here.
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${target} ${ARG_SOURCES})
  endif()
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(skipped)
    return()
  endif()
  add_test(NAME ${target} COMMAND ${ARG_RUNNER} $<TARGET_FILE:${target}> --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY KX_TEST_PROGRAMS ${target})
endfunction()

# kx_fuzzer(<target> SOURCES ... DEPS ...): built only with KX_FUZZ (the "fuzz" preset).
function(kx_fuzzer target)
  if(NOT KX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${KX_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KX_FUZZERS ${target})
endfunction()

# kx_guard_sends(<test target>): the tests run with the send guard preloaded (testsupport/):
# a send to anything but loopback and the NAT lab aborts the test program, or the child it
# started, with a line naming the call and the address.
function(kx_guard_sends target)
  if(NOT TEST ${target})
    return()
  endif()
  add_dependencies(${target} kx_send_guard)
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
    "LD_PRELOAD=$<TARGET_FILE:kx_send_guard>")
endfunction()
