# Precompiled headers. GCC reads a precompiled header whole into every file that uses
# it, and here that costs about 1.5 s of CPU (most of it page faults) per 100 MB: one
# of the standard library and Vulkan made most of the program's files slower than
# parsing what they include. Only GoogleTest, which every test file parses, pays for
# its load; it is made by the test support library and reused by every test binary
# (the flags agree; a test binary may add definitions, never drop one).
#
#   kelvo_precompile_tests(<owner>)              compiles the header in <owner>
#   kelvo_reuse_precompiled(<owner> <target>...)
function(kelvo_precompile_tests owner)
  target_precompile_headers(${owner} PRIVATE <gtest/gtest.h>)
  # GCC 12 inlines std::string copies differently through the header and then reports
  # -Warray-bounds or -Wstringop-overflow on libstdc++'s char_traits copy (a string
  # sum such as `std::string(250, 'n') + ".fits"`), known false positives (GCC bug
  # 105651); the test binaries only, which is where the header is used.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${owner} PUBLIC -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

function(kelvo_reuse_precompiled owner)
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# ccache caches what uses a precompiled header only with these relaxations, and with
# clang only when the header carries no time stamp of its own.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
  set(KELVO_CCACHE_SLOPPINESS "pch_defines,time_macros,include_file_mtime,include_file_ctime")
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "CCACHE_SLOPPINESS")
      set(CMAKE_${lang}_COMPILER_LAUNCHER
        env CCACHE_SLOPPINESS=${KELVO_CCACHE_SLOPPINESS} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()
