// Which character set the reader's terminal speaks. BBS terminals (SyncTERM,
// NetRunner and their kind) show code page 437 bytes as they are and do not
// decode UTF-8; every other terminal gets UTF-8. KEL_CHARSET, set by the
// reader or the reading room, decides where it is set. The magazine's
// frontend and the picture viewer both ask here, so they always agree.
#pragma once

#include <array>
#include <string_view>

namespace console {

enum class Charset { kUtf8, kCp437 };

// TERM values of terminals that speak CP437 and ANSI-BBS.
inline constexpr std::array<std::string_view, 5> kCp437Terminals = {"syncterm", "ansi-bbs", "ansi", "pcansi",
                                                                    "netrunner"};

// `term` and `kel_charset` are the variables' values, or null when unset.
// KEL_CHARSET=cp437 (or CP437) and KEL_CHARSET=utf-8 (or utf8, UTF-8) win;
// any other value is ignored.
inline Charset terminal_charset(const char* term, const char* kel_charset) {
  if (kel_charset != nullptr) {
    const std::string_view v(kel_charset);
    if (v == "cp437" || v == "CP437") return Charset::kCp437;
    if (v == "utf-8" || v == "utf8" || v == "UTF-8" || v == "UTF8") return Charset::kUtf8;
  }
  if (term != nullptr) {
    for (std::string_view t : kCp437Terminals)
      if (t == term) return Charset::kCp437;
  }
  return Charset::kUtf8;
}

}  // namespace console
