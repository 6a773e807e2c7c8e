#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zolvan::commons {

/// The hash of a map keyed by std::string that is looked up by the text a
/// row holds (std::string_view), without making a string of it first; with
/// std::equal_to<> as the map's key equality.
struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

} // namespace zolvan::commons
