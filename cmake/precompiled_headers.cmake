# Precompiled headers: the heavy headers most sources read (the standard library, nlohmann/json,
# asio, and gtest for the tests) parsed once per build folder instead of once per source.
#
# Off by default: with a precompiled header GCC 12 no longer treats the inlined library code as
# code of a system header and reports -Warray-bounds false positives there. scripts/test turns
# them on for build/asan, which builds unoptimised, where those warnings do not run.
#
# GCC takes a precompiled header only where the flags and the macros it saw are the same, so
# there are two of them, each made by a small target of its own, and every other target reuses
# one: qm_use_precompiled_headers(<target> code|tests). Sources keep their own includes; the
# build without precompiled headers checks that they are complete.
option(QM_PRECOMPILE_HEADERS "Precompile the heavy common headers" OFF)

set(qm_pch_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <system_error> <thread> <tuple> <utility> <variant> <vector>
  <asio.hpp> <nlohmann/json.hpp>)

if(QM_PRECOMPILE_HEADERS)
  add_library(qm_pch_code STATIC "${CMAKE_CURRENT_LIST_DIR}/precompiled_headers.cpp")
  target_precompile_headers(qm_pch_code PRIVATE ${qm_pch_headers})
endif()

# Called once GTest is found: the tests' header also holds gtest, whose macros they share.
function(qm_add_test_precompiled_headers)
  if(QM_PRECOMPILE_HEADERS)
    add_library(qm_pch_tests STATIC "${CMAKE_SOURCE_DIR}/cmake/precompiled_headers.cpp")
    target_link_libraries(qm_pch_tests PRIVATE GTest::gtest)
    target_precompile_headers(qm_pch_tests PRIVATE ${qm_pch_headers} <gtest/gtest.h>)
  endif()
endfunction()

function(qm_use_precompiled_headers target kind)
  if(QM_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM qm_pch_${kind})
  endif()
endfunction()
