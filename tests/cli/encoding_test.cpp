// The tool's encodings from the spreadsheet to the device and back: one set
// of items written in every encoding a shop's spreadsheet saves gives one
// data file; characters GBK lacks are refused with row, field and the
// character; parse converts the device's GBK and escapes what is no GBK;
// the round trips through a simulated device give the same file byte for
// byte. The same on Linux and in the Win32 build under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device_simulator.h"
#include "io/gbk_text.h"
#include "support/tool_process.h"
#include "yotsync.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#else
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace yot::test {
namespace {

using cli::GbkToUtf8;
using cli::IsUtf8;

// The items: names of ten hanzi (20 GBK bytes: field 4 takes 21), full-width
// forms, the euro sign, a comma and quotes.
const std::string kItemsUtf8 =
    "2,4,6\r\n"
    "1,苹果,2.5\r\n"
    "2,一二三四五六七八九十,1\r\n"
    "3,\"Ａ，€ \"\"x\"\"\",12.25\r\n";
const std::string kItemsGbk =
    "2,4,6\r\n"
    "1,\xC6\xBB\xB9\xFB,2.5\r\n"
    "2,\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5\xCA\xAE,1\r\n"
    "3,\"\xA3\xC1\xA3\xAC\x80 \"\"x\"\"\",12.25\r\n";
// The name fields of the data file, as the device gets them.
const std::vector<std::string> kNamesGbk = {
    "\xC6\xBB\xB9\xFB",
    "\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5\xCA\xAE",
    "\xA3\xC1\xA3\xAC\x80 \"x\""};

// A whole PLU record line of `key` named `name` (bytes as they stand), as
// the library builds it: every field of the category's, each a value the
// upload reader takes.
std::string PluRecord(int key, const std::string& name) {
  VAKData* builder = Create_VAKData(eDWL_PLU);
  VAKData_SetItem(builder, 2, std::to_string(key).c_str());
  VAKData_SetItem(builder, 4, name.c_str());
  std::string line = VAKData_Format(builder);
  Destroy_VAKData(builder);
  return line;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// UTF-8 (valid, known to be) as UTF-16 with its byte-order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  auto unit = [&](unsigned value) {
    const char high = static_cast<char>(value >> 8);
    const char low = static_cast<char>(value & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    unsigned value = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) value = value << 6 | (utf8[i + k] & 0x3F);
    if (value >= 0x10000) {
      unit(0xD800 + ((value - 0x10000) >> 10));
      unit(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      unit(value);
    }
    i += length;
  }
  return out;
}

// Field 4 of each record line of a data file.
std::vector<std::string> NameFields(const std::string& dataFile) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < dataFile.size();) {
    const std::size_t end = dataFile.find("\r\n", at);
    std::string line = dataFile.substr(at, end - at);
    at = end + 2;
    std::size_t field = 0;
    for (int i = 0; i < 3; ++i) field = line.find('\t', field) + 1;
    names.push_back(line.substr(field, line.find('\t', field) - field));
  }
  return names;
}

TEST(Encodings, OneSetOfItemsInEveryEncodingGivesOneDataFile) {
  TempFolder folder;
  const std::string tsv = Replace(kItemsUtf8, ",", "\t");
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<std::string> options;
    std::string err;             // what build says on stderr after the file's name
    bool standardInput = false;  // the file given as standard input (--csv -)
  };
  const std::vector<Case> cases = {
      {"UTF-8", "items.csv", kItemsUtf8, {}, ""},
      {"UTF-8 with a byte-order mark", "items.csv", "\xEF\xBB\xBF" + kItemsUtf8, {}, ""},
      {"UTF-8 named", "items.csv", kItemsUtf8, {"--encoding", "utf-8"}, ""},
      {"GBK named", "items.csv", kItemsGbk, {"--encoding", "gbk"}, ""},
      {"GBK found",
       "items.csv",
       kItemsGbk,
       {},
       ":2: not UTF-8; the file is read as GBK, as it is (--encoding utf-8 or gbk says which)\n"},
      {"Excel Unicode text, UTF-16 LE", "items.txt", Utf16(tsv, false), {}, ""},
      {"UTF-16 BE", "items.txt", Utf16(tsv, true), {}, ""},
      {"semicolons", "items.csv", Replace(kItemsUtf8, ",", ";"), {"--delimiter", ";"}, ""},
      {"a .tsv file", "items.tsv", tsv, {}, ""},
      {"TAB named", "items.txt", tsv, {"--delimiter", "tab"}, ""},
      {"GBK found on standard input",
       "items.csv",
       kItemsGbk,
       {},
       ":2: not UTF-8; the file is read as GBK, as it is (--encoding utf-8 or gbk says which)\n",
       true},
      {"UTF-8 on standard input", "items.csv", kItemsUtf8, {}, "", true},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder.File(c.file), c.bytes);
    const std::string csv = c.standardInput ? "-" : folder.File(c.file);
    std::vector<std::string> arguments = {"build", "--category",          "PLU", "--csv", csv,
                                          "-o",    folder.File("plu.txt")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ToolSetup setup;
    if (c.standardInput) setup.standardInput = folder.File(c.file);
    const ToolRun run = RunTool(arguments, setup);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string name = c.standardInput ? "standard input" : folder.File(c.file);
    EXPECT_EQ(run.err, c.err.empty() ? "" : name + c.err);
    const std::string file = ReadBytes(folder.File("plu.txt"));
    EXPECT_EQ(NameFields(file), kNamesGbk);
    if (expected.empty()) expected = file;
    EXPECT_EQ(file, expected);
  }
}

TEST(Encodings, BuildRefusesWhatTheDeviceCannotHoldNamingRowFieldAndCharacter) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    std::string message;  // after "items.csv:"
  };
  const std::vector<Case> cases = {
      {"an emoji", "2,4\n1,苹果\n2,苹果😀\n", {}, "3: field 4: \"😀\" has no GBK form"},
      {"a Korean syllable", "2,4,6\n1,한,1\n", {}, "2: field 4: \"한\" has no GBK form"},
      // Characters with no visible form are shown as escapes.
      {"a user-defined character",
       "2,4\n1,a\xEE\x80\x80\n",
       {},
       "2: field 4: \"\\uE000\" has no GBK form"},
      {"a zero-width space",
       "2,4\n1,a\xE2\x80\x8B\n",
       {},
       "2: field 4: \"\\u200B\" has no GBK form"},
      {"the half-width yen in field 16", "2,16\n1,¥5\n", {}, "2: field 16: \"¥\" has no GBK form"},
      // Eleven hanzi are 22 GBK bytes; field 4 takes 21.
      {"a limit counted in GBK bytes",
       "2,4\n1,一二三四五六七八九十一\n",
       {},
       "2: field 4: The length of the parameter transfer data is too long. The maximum length "
       "supported by the current field:21 GBK bytes; this value takes 22 (a Chinese character "
       "takes 2)"},
      {"GBK where UTF-8 was named",
       "2,4\n1,\xC6\xBB\xB9\xFB\n",
       {"--encoding", "utf-8"},
       "2: field 4: \"\\xB9\" is not UTF-8 (--encoding gbk takes GBK bytes as they are)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder.File("items.csv"), c.bytes);
    std::vector<std::string> arguments = {
        "build", "--category",          "PLU", "--csv", folder.File("items.csv"),
        "-o",    folder.File("plu.txt")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.rfind(folder.File("items.csv") + ":" + c.message + "\n", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("plu.txt")));
  }
}

TEST(Encodings, BuildRefusesBrokenUtf16AndBadOptions) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a lone surrogate",
       Utf16("2\t4\r\n", false) + std::string("1\0\t\0\x00\xDC\r\0\n\0", 10),
       {},
       "items.csv:2: not UTF-16: a surrogate without its pair"},
      {"an odd byte at the end",
       Utf16("2\t4\r\n1\tx", false) + "y",
       {},
       "items.csv:2: not UTF-16: the file ends inside a character"},
      {"an unknown encoding",
       "2,4\n1,a\n",
       {"--encoding", "latin-1"},
       "--encoding: 'latin-1' is none of auto, utf-8, gbk"},
      {"a quote as delimiter",
       "2,4\n1,a\n",
       {"--delimiter", "\""},
       "--delimiter: '\"' is no delimiter (one byte, not a quote, CR or LF; tab for TAB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder.File("items.csv"), c.bytes);
    std::vector<std::string> arguments = {
        "build", "--category",          "PLU", "--csv", folder.File("items.csv"),
        "-o",    folder.File("plu.txt")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("plu.txt")));
  }
}

TEST(Encodings, ParseConvertsTheDevicesGbkAndEscapesWhatIsNoGbk) {
  TempFolder folder;
  // Line 3: 苹果; line 4: a byte that is no GBK and a lead byte cut by the
  // TAB. Each a whole PLU record, as the library builds it.
  WriteBytes(folder.File("up.txt"), "\r\nUPL\tPLU\t\r\n" + PluRecord(1, "\xC6\xBB\xB9\xFB") +
                                        PluRecord(2,
                                                  "a\xFF"
                                                  "b\xC6") +
                                        "END\tPLU\t\r\n");
  struct Case {
    std::vector<std::string> options;
    std::string first;   // the start of the first record's output line
    std::string second;  // of the second's
    bool warned;
  };
  const std::vector<Case> cases = {
      {{}, "PLU,1,0,苹果,", "PLU,2,0,a\\xFFb\\xC6,", true},
      {{"--format", "tsv"}, "PLU\t1\t0\t苹果\t", "PLU\t2\t0\ta\\\\xFFb\\\\xC6\t", true},
      {{"--format", "jsonl"},
       "{\"row\":0,\"fields\":[\"PLU\",\"1\",\"0\",\"苹果\",",
       "{\"row\":1,\"fields\":[\"PLU\",\"2\",\"0\",\"a\\\\xFFb\\\\xC6\",",
       true},
      {{"--encoding", "gbk"},
       "PLU,1,0,\xC6\xBB\xB9\xFB,",
       "PLU,2,0,a\xFF"
       "b\xC6,",
       false},
      {{"--format", "jsonl", "--encoding", "gbk"},
       "{\"row\":0,\"fields\":[\"PLU\",\"1\",\"0\",\"\xC6\xBB\xB9\xFB\",",
       "{\"row\":1,\"fields\":[\"PLU\",\"2\",\"0\",\"a\xFF"
       "b\xC6\",",
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"parse", "--category", "PLU", folder.File("up.txt")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolRun run = RunTool(arguments);
    SCOPED_TRACE(arguments.back());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::size_t lineEnd = run.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << run.out;
    EXPECT_EQ(run.out.find(c.second, lineEnd), lineEnd + 1) << run.out;
    EXPECT_EQ(run.err, c.warned ? folder.File("up.txt") +
                                      ":4: field 4: bytes that are no GBK, shown as \\xHH: "
                                      "a\\xFFb\\xC6\n"
                                : "");
  }
}

// A line that becomes no record is quoted in the message in the output's
// encoding: converted by default, the device's bytes with --encoding gbk.
TEST(Encodings, ParseQuotesASkippedLineInTheOutputsEncoding) {
  TempFolder folder;
  WriteBytes(folder.File("up.txt"),
             "\r\nUPL\tPLU\t\r\n"
             "\xC6\xBB\xB9\xFB\xFF?\r\n" +
                 PluRecord(1, "x") + "END\tPLU\t\r\n");
  const std::string skipped = folder.File("up.txt") + ":3: line skipped: no record line: '";
  const struct {
    std::vector<std::string> options;
    std::string quoted;
  } cases[] = {
      {{}, "苹果\\xFF?'"},
      {{"--encoding", "gbk"}, "\xC6\xBB\xB9\xFB\xFF?'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"parse", "--category", "PLU", folder.File("up.txt")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(arguments.back());
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind(skipped + c.quoted + "\n", 0), 0u) << run.err;
  }
}

// A CSV, built, downloaded to a simulated device, uploaded back, parsed
// with --header and built again: the same data file byte for byte, and the
// CSV that parse wrote is the one given.
TEST(Encodings, RoundTripsThroughADeviceAreByteForByte) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> buildOptions;
    std::vector<std::string> parseOptions;
  };
  const std::vector<Case> cases = {
      {"UTF-8", kItemsUtf8, {}, {}},
      {"GBK both ways", kItemsGbk, {"--encoding", "gbk"}, {"--encoding", "gbk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    device::DeviceSimulator device;
    const std::string host = "127.0.0.1:" + std::to_string(device.Port());
    WriteBytes(folder.File("items.csv"), c.csv);
    auto with = [](std::vector<std::string> step, const std::vector<std::string>& options) {
      step.insert(step.end(), options.begin(), options.end());
      return step;
    };
    const std::vector<std::vector<std::string>> steps = {
        with({"build", "--category", "PLU", "--csv", folder.File("items.csv"), "-o",
              folder.File("first.txt")},
             c.buildOptions),
        {"download", "--category", "PLU", "--host", host, "--quiet", folder.File("first.txt")},
        {"upload", "--category", "PLU", "--host", host, "--quiet", folder.File("up.txt")},
        with({"parse", "--category", "PLU", "--format", "csv", "--header", "-o",
              folder.File("back.csv"), folder.File("up.txt")},
             c.parseOptions),
        with({"build", "--category", "PLU", "--csv", folder.File("back.csv"), "-o",
              folder.File("second.txt")},
             c.buildOptions),
    };
    for (const std::vector<std::string>& step : steps) {
      const ToolRun run = RunTool(step);
      ASSERT_EQ(run.exitCode, 0) << step[0] << "\n" << run.out << run.err;
      EXPECT_EQ(run.err, "") << step[0];
    }
    const std::string first = ReadBytes(folder.File("first.txt"));
    EXPECT_EQ(NameFields(first), kNamesGbk);
    EXPECT_EQ(ReadBytes(folder.File("second.txt")), first);
    // The names in the CSV that parse wrote are the ones given, in the
    // CSV's own encoding.
    const std::string back = ReadBytes(folder.File("back.csv"));
    const std::string& given = c.csv;
    for (const std::string& name : {std::string("苹果"), std::string("\xC6\xBB\xB9\xFB")}) {
      EXPECT_EQ(back.find(name) != std::string::npos, given.find(name) != std::string::npos)
          << back;
    }
  }
}

// A path given in UTF-8, as the test's own file functions take it (UTF-16
// on Windows, the bytes on POSIX).
std::filesystem::path OnDisk(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Chinese names of files in the arguments, and a Chinese device name from a
// hosts file, name the files on disk: the arguments read as wide text on
// Windows, whatever the ANSI code page (1252 and 936 in the Win32 build).
TEST(Encodings, ChineseNamesInArgumentsNameTheFiles) {
#if defined(_WIN32)
  // Run under a given ANSI code page (tests/cli/CMakeLists.txt): it must be
  // that one, or the run proves nothing about it.
  if (const char* expected = std::getenv("YOT_EXPECT_CODE_PAGE")) {
    ASSERT_EQ(std::to_string(GetACP()), expected);
  }
#endif
  TempFolder folder;
  device::DeviceSimulator device;
  const std::string host = "127.0.0.1:" + std::to_string(device.Port());
  const std::string at = folder.Path().string() + "/";
  WriteBytes(OnDisk(at + "价格.csv"), kItemsUtf8);
  WriteBytes(OnDisk(at + "门店.txt"), host + " 销售\n");
  struct Step {
    std::vector<std::string> arguments;
    std::vector<std::string> made;  // files the step leaves, named in UTF-8
  };
  const std::vector<Step> steps = {
      {{"build", "--category", "PLU", "--csv", at + "价格.csv", "-o", at + "价格.txt"},
       {"价格.txt"}},
      {{"download", "--category", "PLU", "--host", host, "--quiet", at + "价格.txt"}, {}},
      // One device's file under a Chinese name.
      {{"upload", "--category", "PLU", "--host", host, "--quiet", at + "收到.txt"}, {"收到.txt"}},
      // Several files, each named from its device.
      {{"upload", "--category", "PLU", "--hosts", at + "门店.txt", "--quiet", at + "up.txt"},
       {"up.销售.txt"}},
      {{"parse", "--category", "PLU", "--format", "csv", "--header", "-o", at + "回来.csv",
        at + "收到.txt"},
       {"回来.csv"}},
      {{"build", "--category", "PLU", "--csv", at + "回来.csv", "-o", at + "再.txt"}, {"再.txt"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments[0] + " " + step.arguments.back());
    const ToolRun run = RunTool(step.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& name : step.made) {
      EXPECT_TRUE(std::filesystem::is_regular_file(OnDisk(at + name))) << name;
    }
  }
  // The names went through the device and back under their own names.
  const std::string first = ReadBytes(OnDisk(at + "价格.txt"));
  EXPECT_EQ(NameFields(first), kNamesGbk);
  EXPECT_EQ(ReadBytes(OnDisk(at + "再.txt")), first);
  EXPECT_EQ(ReadBytes(OnDisk(at + "up.销售.txt")), ReadBytes(OnDisk(at + "收到.txt")));
  // No scratch or temporary file is left beside them.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 7u);
  // The files of several devices named after a Chinese stem: the library
  // makes them, from the system's narrow path, which code page 1252 cannot
  // give; refused then, naming the code page, and nothing written.
  const ToolRun pattern = RunTool(
      {"upload", "--category", "PLU", "--hosts", at + "门店.txt", "--quiet", at + "回.txt"});
  bool narrowPathsHoldIt = true;
#if defined(_WIN32)
  narrowPathsHoldIt = GetACP() != 1252;
#endif
  if (narrowPathsHoldIt) {
    EXPECT_EQ(pattern.exitCode, 0) << pattern.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(OnDisk(at + "回.销售.txt")));
  } else {
    EXPECT_EQ(pattern.exitCode, 2);
    EXPECT_NE(pattern.err.find("回.txt: the name has characters that code page 1252"),
              std::string::npos)
        << pattern.err;
    EXPECT_FALSE(std::filesystem::exists(OnDisk(at + "回.销售.txt")));
  }
}

#if !defined(_WIN32)
// The tool run with its standard output on a terminal (a pseudo-terminal
// that passes bytes as they are) in the locale `lang`: what it wrote.
std::string OnATerminal(const std::vector<std::string>& arguments, const std::string& lang) {
  const std::string tool =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "yotsync").string();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    termios mode{};
    tcgetattr(STDOUT_FILENO, &mode);
    cfmakeraw(&mode);
    tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", lang.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  if (pid < 0) return out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the tool has closed its side
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

TEST(Encodings, ConstantsAreConvertedForATerminalOnly) {
  std::unique_ptr<char, decltype(&YOT_PutFreeConstant)> buffer(YOT_GetConstant(),
                                                               YOT_PutFreeConstant);
  const std::string text(buffer.get());
  const std::string utf8 = GbkToUtf8(text);
  ASSERT_NE(utf8, text);  // the declarations hold GBK words
  EXPECT_TRUE(IsUtf8(utf8));
  EXPECT_EQ(utf8.find("\\x"), std::string::npos);
  EXPECT_EQ(OnATerminal({"constants"}, "C.UTF-8"), utf8);
  EXPECT_EQ(OnATerminal({"constants", "--raw"}, "C.UTF-8"), text);
  EXPECT_EQ(OnATerminal({"constants"}, "zh_CN.GBK"), text);
  // A pipe or a file gets the bytes (RunTool's standard output is a file).
  EXPECT_EQ(RunTool({"constants"}).out, text);
}
#endif

}  // namespace
}  // namespace yot::test
