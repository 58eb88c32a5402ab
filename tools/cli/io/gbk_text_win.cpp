// Code page 936 on Windows: the system's own conversion, with invalid
// sequences refused (MB_ERR_INVALID_CHARS) and no best-fit stand-ins
// (WC_NO_BEST_FIT_CHARS, the default character reported). A console gets
// its text through the console's own UTF-16 function.
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "io/gbk_text.h"

namespace yot::cli::detail {
namespace {

constexpr UINT kGbkCodePage = 936;

HANDLE ConsoleOf(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode succeeds only on console handles, so a stream redirected to a file or a pipe
  // gives nullptr here.
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return nullptr;
  return handle;
}

}  // namespace

bool SystemUtf16ToGbk(std::u16string_view text, std::string& gbk) {
  // The system call returns 0 for a zero length, which below means failure, so an empty text has
  // to succeed before it.
  if (text.empty()) return true;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  // This first call has no output buffer and only measures. It also sets usedDefault when a
  // character has no form, so a refused text returns before gbk is touched.
  const int bytes = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide, units, nullptr, 0,
                                        nullptr, &usedDefault);
  if (bytes <= 0 || usedDefault) return false;
  // The result goes after what gbk already holds; Utf8ToGbk's character-by-character loop relies
  // on this when it passes the same string each time.
  const std::size_t at = gbk.size();
  gbk.resize(at + static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide, units, gbk.data() + at,
                             bytes, nullptr, &usedDefault) == bytes &&
         !usedDefault;
}

bool SystemGbkToUtf16(std::string_view gbk, std::u16string& text) {
  if (gbk.empty()) return true;
  const int bytes = static_cast<int>(gbk.size());
  const int units =
      MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), bytes, nullptr, 0);
  // With MB_ERR_INVALID_CHARS an invalid sequence makes the measuring call return 0, and text is
  // still unchanged at this point.
  if (units <= 0) return false;
  const std::size_t at = text.size();
  text.resize(at + static_cast<std::size_t>(units));
  return MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), bytes,
                             reinterpret_cast<wchar_t*>(text.data() + at), units) == units;
}

Terminal TerminalOf(std::FILE* stream) {
  // Only these two kinds occur in this build, so WriteGbkToTerminal always takes its UTF-16 path
  // for a terminal here.
  return ConsoleOf(stream) != nullptr ? Terminal::kConsole : Terminal::kNone;
}

bool WriteConsoleText(std::FILE* stream, std::u16string_view text) {
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr) return false;
  // WriteConsoleW bypasses the stream's buffer; without the flush, text written earlier through
  // stdio could appear after this one.
  std::fflush(stream);
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  while (!text.empty()) {
    const DWORD units = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    DWORD written = 0;
    if (WriteConsoleW(console, wide, units, &written, nullptr) == 0 || written == 0) return false;
    // The console may accept fewer units than offered, so both the view and the pointer advance by
    // what was written. If each call takes its full share, 20000 units go out as 8192, 8192 and
    // 3616. A call that writes nothing counts as failure, since the loop would otherwise never
    // end.
    text.remove_prefix(written);
    wide += written;
  }
  return true;
}

}  // namespace yot::cli::detail
