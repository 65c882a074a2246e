# What keeps the builds quick (the test command builds the tree four times on two cores):
#   - debug information as line tables (-g1): enough for the stack traces of sanitizers and
#     crashes, and a third less compile time in the template-heavy units than full -g;
#     -DBRENMOOR_FULL_DEBUG_INFO=ON restores -g for a debugger;
#   - lld as the native linker where it is installed;
#   - precompiled headers for the heavy, stable headers (brenmoor_precompile below);
#   - test programs' own code optimised for debugging (-Og, brenmoor_test_program below): three
#     times quicker to compile than -O2, while the code under test keeps the build's level;
#   - unity batches for the libraries and test programs (brenmoor_unity below; -DBRENMOOR_UNITY=OFF
#     compiles file by file), the Asio and Beast units left alone so that they build side by side;
#   - in sanitized builds, -O0 for the units that only instantiate Asio and Beast's connection
#     machinery (brenmoor_sanitized_unoptimised below).
option(BRENMOOR_FULL_DEBUG_INFO "Full debug information (-g) instead of line tables (-g1)" OFF)
if(NOT BRENMOOR_FULL_DEBUG_INFO AND NOT MSVC)
  foreach(_lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
      "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${_lang}_FLAGS_DEBUG "${CMAKE_${_lang}_FLAGS_DEBUG}")
  endforeach()
endif()

# Release builds at -O2, the level every build is warning-clean at: GCC 12's -O3 reports null
# dereferences and out-of-bounds copies inside libstdc++'s strings that cannot happen.
if(NOT MSVC)
  set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
endif()

if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_program(BRENMOOR_LLD ld.lld)
  if(BRENMOOR_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The headers most units of `target` include, parsed once per target: the standard library's
# common ones, nlohmann/json and, for test programs, GoogleTest and GoogleMock.
function(brenmoor_precompile target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  set(_headers <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
    <nlohmann/json.hpp>)
  if(ARG_TESTS)
    list(APPEND _headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

option(BRENMOOR_UNITY "Compile the project's libraries and test programs in unity batches" ON)
set(BRENMOOR_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

# Compiles `target`'s files in batches of BRENMOOR_UNITY_BATCH, each batch one unit: the
# standard library, nlohmann/json and GoogleTest are then compiled once a batch, not once a file.
function(brenmoor_unity target)
  if(BRENMOOR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${BRENMOOR_UNITY_BATCH})
  endif()
endfunction()

# A test program: its headers precompiled, its files compiled in unity batches, its own code at
# -Og in optimised builds.
function(brenmoor_test_program target)
  brenmoor_precompile(${target} TESTS)
  brenmoor_unity(${target})
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  endif()
endfunction()

# Units that instantiate Asio and Beast's TLS, WebSocket and accept machinery for a handful of
# small messages (not the paths that carry files): in a sanitized build the optimiser spends most
# of their compile time, up to a minute each, inlining those templates. They are compiled at -O0
# there, in a third of the time, with the same checks. Without their headers precompiled: the
# header was made for the optimised build.
function(brenmoor_sanitized_unoptimised)
  if(BRENMOOR_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O0)
    set_property(SOURCE ${ARGN} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
