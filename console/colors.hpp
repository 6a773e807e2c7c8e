#pragma once

// ANSI SGR colour parameters, kept as text so that a list of them can be
// handed straight to `style`.
namespace zolvan::console {

inline constexpr const char *FG_BLACK = "30";
inline constexpr const char *FG_RED = "31";
inline constexpr const char *FG_GREEN = "32";
inline constexpr const char *FG_YELLOW = "33";
inline constexpr const char *FG_BLUE = "34";
inline constexpr const char *FG_MAGENTA = "35";
inline constexpr const char *FG_CYAN = "36";
inline constexpr const char *FG_WHITE = "37";

inline constexpr const char *FG_BRIGHT_BLACK = "90";
inline constexpr const char *FG_BRIGHT_RED = "91";
inline constexpr const char *FG_BRIGHT_GREEN = "92";
inline constexpr const char *FG_BRIGHT_YELLOW = "93";
inline constexpr const char *FG_BRIGHT_BLUE = "94";
inline constexpr const char *FG_BRIGHT_MAGENTA = "95";
inline constexpr const char *FG_BRIGHT_CYAN = "96";
inline constexpr const char *FG_BRIGHT_WHITE = "97";

inline constexpr const char *BG_BLACK = "40";
inline constexpr const char *BG_RED = "41";
inline constexpr const char *BG_GREEN = "42";
inline constexpr const char *BG_YELLOW = "43";
inline constexpr const char *BG_BLUE = "44";
inline constexpr const char *BG_MAGENTA = "45";
inline constexpr const char *BG_CYAN = "46";
inline constexpr const char *BG_WHITE = "47";

inline constexpr const char *BG_BRIGHT_BLACK = "100";
inline constexpr const char *BG_BRIGHT_RED = "101";
inline constexpr const char *BG_BRIGHT_GREEN = "102";
inline constexpr const char *BG_BRIGHT_YELLOW = "103";
inline constexpr const char *BG_BRIGHT_BLUE = "104";
inline constexpr const char *BG_BRIGHT_MAGENTA = "105";
inline constexpr const char *BG_BRIGHT_CYAN = "106";
inline constexpr const char *BG_BRIGHT_WHITE = "107";

} // namespace zolvan::console
