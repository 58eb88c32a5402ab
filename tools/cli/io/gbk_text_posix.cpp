// Code page 936 on POSIX systems: glibc's iconv under the name "CP936",
// whose table is the one of Windows' code page 936 (the euro sign at 0x80
// included) apart from the user-defined areas, which the common code
// refuses on both builds. One converter per thread and direction, opened on
// first use.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/gbk_text.h"

namespace yot::cli::detail {
namespace {

constexpr const char* kGbkName = "CP936";
constexpr const char* kUtf16Name = "UTF-16LE";
// What iconv_open returns on failure: (iconv_t)-1, by iconv's own definition.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (handle_ != kNoConverter) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // All of `in` converted onto the end of `out`; false on any sequence
  // without a form.
  bool Convert(const char* in, std::size_t inBytes, std::string& out) {
    if (handle_ == kNoConverter) return false;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* input = const_cast<char*>(in);
    std::size_t left = inBytes;
    char buffer[4096];
    while (left > 0) {
      char* output = buffer;
      std::size_t room = sizeof buffer;
      const std::size_t done = iconv(handle_, &input, &left, &output, &room);
      out.append(buffer, static_cast<std::size_t>(output - buffer));
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t handle_;
};

}  // namespace

bool SystemUtf16ToGbk(std::u16string_view text, std::string& gbk) {
  thread_local Converter converter(kGbkName, kUtf16Name);
  std::string little;
  little.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    little += static_cast<char>(unit & 0xFF);
    little += static_cast<char>(unit >> 8);
  }
  return converter.Convert(little.data(), little.size(), gbk);
}

bool SystemGbkToUtf16(std::string_view gbk, std::u16string& text) {
  thread_local Converter converter(kUtf16Name, kGbkName);
  std::string little;
  if (!converter.Convert(gbk.data(), gbk.size(), little) || little.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < little.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(little[i]) |
                                  (static_cast<unsigned char>(little[i + 1]) << 8));
  }
  return true;
}

Terminal TerminalOf(std::FILE* stream) {
  if (isatty(fileno(stream)) == 0) return Terminal::kNone;
  // The locale the terminal was started with, as the C library would take
  // it: the first of LC_ALL, LC_CTYPE, LANG that is set.
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && *locale != '\0') break;
  }
  if (locale != nullptr) {
    std::string lower(locale);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* gbk : {".gbk", ".gb2312", ".gb18030", ".cp936"}) {
      if (lower.find(gbk) != std::string::npos) return Terminal::kGbk;
    }
  }
  return Terminal::kUtf8;
}

bool WriteConsoleText(std::FILE*, std::u16string_view) { return false; }

}  // namespace yot::cli::detail
