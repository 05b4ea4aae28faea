#pragma once
// Small text helpers shared by the readers of settings values.

#include <string_view>

namespace vindara {

// Removes Unicode white space from both ends of UTF-8 text. Invalid UTF-8 is
// not white space, so it stops the trim and is kept.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vindara
