// Comparing a screen with the picture a test expects.
//
// On a difference the comparison writes three PNG files that a person can look at — the actual
// screen, the expected one and their difference (differing pixels red on a dimmed copy of the
// actual screen) — into <build dir>/screen-diffs/<name>/, and its failure message says where
// they are, how many pixels differ and where the first one and the differing area lie.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "platform/screen.hpp"

namespace quelfar::testing {

// The folder under the build directory in which the comparison named `name` writes its files.
std::filesystem::path screen_diff_folder(std::string_view name);

// Success when every pixel of `actual` holds the colour index of `expected`. `name` names the
// comparison in the folder of its files; use letters, digits, '.', '_' and '-'.
::testing::AssertionResult screens_match(const platform::Framebuffer& actual, const platform::Framebuffer& expected,
                                         std::string_view name);

}  // namespace quelfar::testing
