// The exchange progress rendering: plain lines, one frame of the terminal
// display, the summary table and what counts as a finished exchange.
#include "runs/progress.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "io/screen_text.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using cli::ClearedFrame;
using cli::ColumnsOf;
using cli::DeviceProgress;
using cli::Finished;
using cli::Frame;
using cli::LiveFits;
using cli::PlainLine;
using cli::Reason;
using cli::RecapLine;
using cli::Screen;
using cli::ShortenMiddle;
using cli::ShortenNames;
using cli::SummaryTable;
using cli::TerminalFrame;
using cli::VisibleText;

// Builds a progress record with only the fields that most cases vary. The flags closed and
// endReceived stay at their defaults, so a test that needs an ended exchange sets them itself.
DeviceProgress Device(std::string name, int state, int count, int total, double seconds) {
  DeviceProgress progress;
  progress.device = std::move(name);
  progress.state = state;
  // A closed exchange is taken to have got as far as its end. A case that failed earlier must
  // overwrite reached, as the refused one does.
  progress.reached = state == YOT_TASK_CLOSED ? YOT_TASK_END_RECEIVED : state;
  progress.count = count;
  progress.total = total;
  progress.seconds = seconds;
  return progress;
}

TEST(Progress, PlainLinesShowCountOfTotalRateAndState) {
  // The rate is the count over the elapsed seconds: 250 / 2.0 = 125.0.
  EXPECT_EQ(PlainLine(Device("10.0.0.1:4001", YOT_TASK_STREAMING, 250, 1000, 2.0)),
            "10.0.0.1:4001 250/1000 lines 125.0 lines/s streaming\n");
  // An upload's total is unknown until its end line arrives.
  EXPECT_EQ(PlainLine(Device("h:1", YOT_TASK_RECEIVING, 7, 0, 0.5)),
            "h:1 7/? lines 14.0 lines/s receiving\n");
  // No time has passed: a rate of 0, not a division by zero.
  EXPECT_EQ(PlainLine(Device("h:1", YOT_TASK_CREATED, 0, 10, 0.0)),
            "h:1 0/10 lines 0.0 lines/s created\n");
  // The total is 0 here as well, but once the end has been received it is a known total and prints
  // as 0 instead of a question mark.
  DeviceProgress ended = Device("h:1", YOT_TASK_CLOSED, 0, 0, 1.0);
  ended.endReceived = true;
  EXPECT_EQ(PlainLine(ended), "h:1 0/0 lines 0.0 lines/s closed\n");
}

TEST(Progress, PlainLinesSayLineForOne) {
  EXPECT_EQ(PlainLine(Device("h:1", YOT_TASK_CLOSED, 1, 1, 1.0)),
            "h:1 1/1 line 1.0 lines/s closed\n");
  // With no known total the count chooses the word: 1 gives line and 2 gives lines. The unit of
  // the rate stays plural either way.
  EXPECT_EQ(PlainLine(Device("h:1", YOT_TASK_RECEIVING, 1, 0, 1.0)),
            "h:1 1/? line 1.0 lines/s receiving\n");
  EXPECT_EQ(PlainLine(Device("h:1", YOT_TASK_RECEIVING, 2, 0, 1.0)),
            "h:1 2/? lines 2.0 lines/s receiving\n");
}

constexpr Screen kWide{120, 40};

TEST(Progress, TerminalFrameAlignsDevicesAndRedrawsInPlace) {
  const std::vector<DeviceProgress> devices = {
      Device("127.0.0.1:4001", YOT_TASK_STREAMING, 500, 1000, 1.0),
      Device("h:1", YOT_TASK_RECEIVING, 3, 0, 1.0)};
  const std::string lines =
      "\r\x1b[2K127.0.0.1:4001 [##########..........] 500/1000 500.0 lines/s streaming\n"
      "\r\x1b[2Kh:1            [3 received          ] 3/? 3.0 lines/s receiving\n"
      "\x1b[J";
  const Frame first = TerminalFrame(devices, 0, kWide);
  EXPECT_EQ(first.text, lines);
  EXPECT_EQ(first.lines, 2u);
  // A redraw first moves the cursor up over the previous frame's lines.
  EXPECT_EQ(TerminalFrame(devices, 2, kWide).text, "\x1b[2A" + lines);
  // A count past the total (a total that moved) keeps the bar inside its width.
  EXPECT_NE(TerminalFrame({Device("d", YOT_TASK_STREAMING, 30, 10, 1.0)}, 0, kWide)
                .text.find("[####################]"),
            std::string::npos);
}

// The frame's lines without the control sequences.
std::vector<std::string> FrameLines(const Frame& frame) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    // Searching for the erase sequence skips a leading cursor movement and the closing clear,
    // since neither contains it.
    const std::size_t start = frame.text.find("\r\x1b[2K", at);
    if (start == std::string::npos) break;
    const std::size_t end = frame.text.find('\n', start);
    // The erase sequence is 5 bytes long: carriage return, escape, and three characters. The
    // newline is left out of the text.
    lines.push_back(frame.text.substr(start + 5, end - start - 5));
    at = end;
  }
  return lines;
}

// A wrapped line would take two rows, and the next redraw, which moves up one row per counted
// line, would land too low. The cases therefore put long names and large counts on narrow screens.
TEST(Progress, TerminalFrameNeverWraps) {
  const std::string longName = "a-very-long-device-name-in-the-shop-back-office.example:4001";
  struct Case {
    const char* name;
    std::vector<DeviceProgress> devices;
    Screen screen;
  };
  const std::vector<Case> cases = {
      {"60 columns", {Device("127.0.0.1:4001", YOT_TASK_STREAMING, 500, 1000, 1.0)}, {60, 24}},
      {"long host name",
       {Device(longName, YOT_TASK_STREAMING, 5, 10, 1.0),
        Device("h:1", YOT_TASK_RECEIVING, 3, 0, 1.0)},
       {80, 24}},
      {"narrowest", {Device(longName, YOT_TASK_STREAMING, 123456, 999999, 1.0)}, {40, 24}},
      {"mixed at 60 columns",
       {Device("127.0.0.1:45603", YOT_TASK_RECEIVING, 58, 0, 2.9),
        Device("127.0.0.1:1", YOT_TASK_CLOSED, 0, 0, 0.0),
        Device(longName, YOT_TASK_CLOSED, 0, 0, 0.0)},
       {60, 10}},
  };
  for (const Case& c : cases) {
    const Frame frame = TerminalFrame(c.devices, 0, c.screen);
    const std::vector<std::string> lines = FrameLines(frame);
    ASSERT_EQ(lines.size(), c.devices.size()) << c.name;
    for (const std::string& line : lines) {
      // Strictly less: the last column stays empty too.
      EXPECT_LT(line.size(), c.screen.columns) << c.name << ": " << line;
      // One layout for the whole frame: the bar (or none) in the same column.
      EXPECT_EQ(line.find(" ["), lines[0].find(" [")) << c.name << ":\n" << frame.text;
    }
  }
  // A long name keeps its start and its port, the middle shortened.
  const std::vector<std::string> lines =
      FrameLines(TerminalFrame({Device(longName, YOT_TASK_STREAMING, 5, 10, 1.0)}, 0, {80, 24}));
  EXPECT_EQ(lines[0].rfind("a-very-long-d...", 0), 0u) << lines[0];
  // The name is shortened to 29 characters, which with the bar, counts, rate and state makes 79,
  // one below the 80 columns.
  EXPECT_EQ(lines[0].size(), 79u) << lines[0];
  EXPECT_NE(lines[0].find("....example:4001 ["), std::string::npos) << lines[0];
  // Of the 9 characters three go to the dots, and the other six are split evenly between the start
  // and the end.
  EXPECT_EQ(ShortenMiddle("abcdefghij:4001", 9), "abc...001");
  EXPECT_EQ(ShortenMiddle("short", 9), "short");
}

TEST(Progress, MoreDevicesThanRowsShowCountsAndTheBusiest) {
  std::vector<DeviceProgress> devices;
  devices.reserve(30);
  for (int i = 0; i < 30; ++i) {
    devices.push_back(
        Device("10.0.0." + std::to_string(i) + ":4001", YOT_TASK_STREAMING, i * 10, 1000, 1.0));
  }
  devices[0].closed = true;  // failed: no end
  devices[1].closed = true;
  devices[1].endReceived = true;  // done
  devices[1].finished = true;
  const Frame frame = TerminalFrame(devices, 0, {80, 6});
  const std::vector<std::string> lines = FrameLines(frame);
  ASSERT_EQ(lines.size(), 5u) << frame.text;  // a row stays for the cursor
  EXPECT_EQ(lines[0],
            "30 devices: 28 running, 1 done, 1 failed, 4340.0 lines/s; failed: 10.0.0.0:4001");
  EXPECT_EQ(lines[1].rfind("10.0.0.29:4001 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[4].rfind("10.0.0.26:4001 ", 0), 0u) << lines[4];
  EXPECT_EQ(frame.lines, 5u);
  // Too small a terminal (or none) takes the plain lines instead.
  EXPECT_TRUE(LiveFits({80, 6}));
  EXPECT_FALSE(LiveFits({39, 24}));
  EXPECT_FALSE(LiveFits({80, 3}));
  EXPECT_FALSE(LiveFits({0, 0}));
}

TEST(Progress, SummaryTableShowsTheLibrarysVerdicts) {
  DeviceProgress done = Device("a:1", YOT_TASK_CLOSED, 2, 2, 0.25);
  done.endReceived = true;
  done.finished = true;
  DeviceProgress refused = Device("b:2", YOT_TASK_CLOSED, 0, 2, 0.0);
  refused.reached = YOT_TASK_CREATED;
  refused.closeError = 111;
  refused.closed = true;
  refused.reason = "close 111: Connection refused";
  done.attempts = 1;
  refused.attempts = 3;
  EXPECT_TRUE(Finished(done));
  EXPECT_FALSE(Finished(refused));
  EXPECT_EQ(SummaryTable({done, refused}),
            "device  result  reached   count  total  error  close  attempts  time   reason\n"
            "a:1     ok      finished  2      2      0      0      1         0.25s\n"
            "b:2     FAILED  created   0      2      0      111    3         0.00s  close 111: "
            "Connection refused\n");
}

// Shortened names stay distinct: the part that tells a name from the others
// survives the cut, and no cut splits a UTF-8 character.
TEST(Progress, ShortenedNamesStayDistinct) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"stores differ in the middle",
       {"store-north-scale-1:4001", "store-south-scale-1:4001", "store-east-scale-1:4001"},
       12},
      {"numbers differ in the middle",
       {"shop-0001-back-office-scale", "shop-0002-back-office-scale",
        "shop-0003-back-office-scale"},
       14},
      {"long names differing at their start",
       {"alpha-identical-tail-1", "bravo-identical-tail-1"},
       12},
      {"names in Chinese", {"一号店-后台-电子秤-甲", "二号店-后台-电子秤-甲"}, 16},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> shortened = ShortenNames(c.names, c.width);
    ASSERT_EQ(shortened.size(), c.names.size()) << c.what;
    EXPECT_EQ(std::set<std::string>(shortened.begin(), shortened.end()).size(), c.names.size())
        << c.what << ": " << shortened[0] << " " << shortened[1];
    for (const std::string& name : shortened) {
      EXPECT_LE(ColumnsOf(name), c.width) << c.what << ": " << name;
      // Every byte that starts a UTF-8 sequence has its continuation bytes.
      for (std::size_t i = 0; i < name.size();) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        ASSERT_LE(i + length, name.size()) << c.what << ": " << name;
        i += length;
      }
    }
  }
  // Names that the middle cut keeps apart are cut there, as before.
  EXPECT_EQ(ShortenNames({"abcdefghij:4001", "abcdefghij:4002"}, 9),
            (std::vector<std::string>{"abc...001", "abc...002"}));
}

// The end of a run: the summary within the terminal's width, the recap
// naming the failed devices, the overview of a large run naming them too.
TEST(Progress, SummaryFitsAndRecapNamesTheFailed) {
  std::vector<DeviceProgress> devices;
  for (int i = 1; i <= 3; ++i) {
    DeviceProgress progress =
        Device("store-" + std::to_string(i) + "-back-office-scale-with-a-long-name",
               YOT_TASK_CLOSED, 2, 2, 1.0);
    progress.closed = true;
    progress.endReceived = i != 2;
    progress.finished = i != 2;
    progress.closeError = i == 2 ? 111 : 0;
    if (i == 2) progress.reason = "close 111: Connection refused";
    devices.push_back(progress);
  }
  const std::string table = SummaryTable(devices, 79);
  std::set<std::string> names;
  for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = table.substr(at, end - at);
    EXPECT_LE(line.size(), 79U) << line;
    if (line.starts_with("  reason: ")) continue;  // the reason below its row
    names.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(names.size(), 4U) << table;  // the header and three distinct names
  EXPECT_EQ(SummaryTable(devices), SummaryTable(devices, 0));
  EXPECT_NE(SummaryTable(devices).find(devices[0].device), std::string::npos);

  struct Case {
    const char* what;
    std::size_t failed;
    std::string recap;
  };
  const std::vector<Case> cases = {
      {"all ok", 0, "12 ok, 0 failed\n"},
      {"two failed", 2, "10 ok, 2 failed: dead-1, dead-2\n"},
      {"more than ten failed", 12,
       "0 ok, 12 failed: dead-1, dead-2, dead-3, dead-4, dead-5, dead-6, dead-7, dead-8, dead-9, "
       "dead-10 and 2 more\n"},
  };
  for (const Case& c : cases) {
    std::vector<DeviceProgress> fleet;
    for (std::size_t i = 1; i <= 12; ++i) {
      const bool failed = i <= c.failed;
      DeviceProgress progress =
          Device((failed ? "dead-" : "ok-") + std::to_string(i), YOT_TASK_CLOSED, 1, 1, 1.0);
      progress.closed = true;
      progress.endReceived = !failed;
      progress.finished = !failed;
      fleet.push_back(progress);
    }
    EXPECT_EQ(RecapLine(fleet), c.recap) << c.what;
    if (c.failed > 0) {
      const std::vector<std::string> lines = FrameLines(TerminalFrame(fleet, 0, {100, 6}));
      ASSERT_FALSE(lines.empty()) << c.what;
      EXPECT_LT(lines[0].size(), 100U) << lines[0];
      EXPECT_NE(lines[0].find("failed: dead-1, dead-2"), std::string::npos)
          << c.what << ": " << lines[0];
    }
  }
}

// What a terminal of 80 columns shows: widths are screen columns (a
// Chinese character two, a combining mark and a zero-width space none),
// reasons stay whole, names are cut only when the line needs it, a run that
// counts nothing shows no count, and the end erases the last frame.
constexpr Screen kEighty{80, 24};

TEST(Progress, EightyColumnsShowWholeReasonsAndAlignWideNames) {
  struct Width {
    std::string text;
    std::size_t columns;
  };
  for (const Width& w : std::vector<Width>{{"abc", 3},
                                           {"苹果", 4},
                                           {"e\xCC\x81", 1},  // e and a combining acute
                                           {"a\xE2\x80\x8B"
                                            "b",
                                            2},                      // a zero-width space
                                           {"\xEF\xBD\xB1", 1},      // half-width katakana
                                           {"\xF0\x9F\x98\x80", 2},  // an emoji
                                           {"\xFF", 1}}) {
    EXPECT_EQ(ColumnsOf(w.text), w.columns) << w.text;
  }

  // Names padded by columns: the bar starts in one screen column on every
  // line, whatever the names are written in.
  const std::vector<DeviceProgress> devices = {
      Device("一号店电子秤:4001", YOT_TASK_STREAMING, 5, 10, 1.0),
      Device("127.0.0.1:4001", YOT_TASK_STREAMING, 5, 10, 1.0),
      Device("二号店-后台-电子秤-甲-乙-丙-丁-戊:4001", YOT_TASK_STREAMING, 5, 10, 1.0)};
  const std::vector<std::string> lines = FrameLines(TerminalFrame(devices, 0, kEighty));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_LT(ColumnsOf(line), 80u) << line;
    EXPECT_EQ(ColumnsOf(line.substr(0, line.find(" ["))),
              ColumnsOf(lines[1].substr(0, lines[1].find(" ["))))
        << line;
  }

  // The summary at 80 columns: names of a usual length stay whole, and
  // each reason is whole, below its row when the row has no room for it.
  std::vector<DeviceProgress> ended;
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"192.168.100.201:4001", "could not resolve nosuchhost.invalid"},
      {"一号店电子秤:4001", "close 111: Connection refused"},
      {"store-7-scale:4001",
       "the agent refused the connect: a long reason of the library in many words that "
       "no terminal of 80 columns holds on one line beside the other columns"}};
  for (const auto& [name, reason] : failures) {
    DeviceProgress progress = Device(name, YOT_TASK_CLOSED, 0, 10, 1.0);
    progress.closed = true;
    progress.reason = reason;
    ended.push_back(progress);
  }
  const std::string table = SummaryTable(ended, 79);
  std::string joined;  // the reasons' lines joined, as they read
  for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = table.substr(at, end - at);
    EXPECT_LE(ColumnsOf(line), 79u) << line;
    if (line.starts_with("  ")) joined += line.substr(2) + " ";
  }
  for (const auto& [name, reason] : failures) {
    EXPECT_NE(table.find(name + " "), std::string::npos) << table;
    EXPECT_NE(joined.find(reason), std::string::npos) << table;
  }
  // Columns after a wide name line up with those after a narrow one.
  const std::size_t wide = table.find("一号店电子秤:4001");
  const std::size_t narrow = table.find("192.168.100.201:4001");
  EXPECT_EQ(ColumnsOf(table.substr(wide, table.find("FAILED", wide) - wide)),
            ColumnsOf(table.substr(narrow, table.find("FAILED", narrow) - narrow)))
      << table;
  // A table that fits keeps the reason in its column.
  EXPECT_EQ(SummaryTable({ended[1]}, 160).find("\n  reason: "), std::string::npos)
      << SummaryTable({ended[1]}, 160);
  EXPECT_NE(SummaryTable({ended[1]}, 160).find("1.00s  close 111: Connection refused\n"),
            std::string::npos)
      << SummaryTable({ended[1]}, 160);

  // clear and --check count nothing: no "0/0 lines", no "[0 received ]".
  DeviceProgress cleared = Device("127.0.0.1:4001", YOT_TASK_COMMAND_SENT, 0, 0, 1.0);
  EXPECT_EQ(cli::PlainLine(cleared, false), "127.0.0.1:4001 sent\n");
  const std::vector<std::string> clearLines =
      FrameLines(TerminalFrame({cleared}, 0, kEighty, false));
  ASSERT_EQ(clearLines.size(), 1u);
  EXPECT_EQ(clearLines[0], "127.0.0.1:4001 sent");
  const std::string clearTable = SummaryTable({cleared}, 79, false);
  EXPECT_EQ(clearTable.find("count"), std::string::npos) << clearTable;
  EXPECT_EQ(clearTable.find("total"), std::string::npos) << clearTable;

  // The end of a run erases the last frame and the ^C echoed below it.
  EXPECT_EQ(ClearedFrame(3), "\x1b[3A\r\x1b[J");
  EXPECT_EQ(ClearedFrame(0), "\r\x1b[J");
}

// Characters with no visible form, in messages, as escapes.
TEST(Progress, InvisibleCharactersAreShownEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{"plain 苹果", "plain 苹果"},
                                         {"a\xEE\x80\x80"
                                          "b",
                                          "a\\uE000b"},
                                         {"a\xE2\x80\x8B"
                                          "b",
                                          "a\\u200Bb"},
                                         {"\xEF\xBB\xBFx", "\\uFEFFx"},
                                         {"\xF3\xB0\x80\x80", "\\U000F0000"},
                                         {"e\xCC\x81", "e\xCC\x81"},  // a mark is visible
                                         {"\xFF", "\xFF"}}) {
    EXPECT_EQ(VisibleText(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace yot::test
