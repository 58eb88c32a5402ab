// The round trip an operator makes through a spreadsheet: a CSV file built
// into a download data file, downloaded to a device, uploaded back, parsed
// with --header and built again gives the same data file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_simulator.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

TEST(RoundTrip, BuildDownloadUploadParseBuildGivesTheSameFile) {
  struct Case {
    const char* tag;
    int category;
    std::string csv;
  };
  const std::vector<Case> cases = {
      // Keys out of order; a name with a comma, quotes and GBK bytes; the
      // discount (34 to 37) and an activity rule (38 to 42); decimals.
      {"PLU", eDWL_PLU,
       "2,4,6,34,35,36,37,38,39,40,41,42\r\n"
       "20,\"Pear \"\"green\"\", \xC0\xE6\",2.5,1,2,10,20.5,2,3,830,1730,0.75\r\n"
       "10,Apple,1.5,0,0,0,0,0,0,0,0,0\r\n"
       "30,Melon,12.25,0,0,0,0,1,1,0,2359,0.5\r\n"},
      {"UNT", eDWL_UNT, "2,3,4,5\r\n1,kg,1,1\r\n2,100 g,2,0.1\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    device::DeviceSimulator device;
    const std::string host = "127.0.0.1:" + std::to_string(device.Port());
    WriteBytes(folder.File("items.csv"), c.csv);
    const std::vector<std::vector<std::string>> steps = {
        {"build", "--category", c.tag, "--csv", folder.File("items.csv"), "-o",
         folder.File("first.txt")},
        {"download", "--category", c.tag, "--host", host, "--quiet", folder.File("first.txt")},
        {"upload", "--category", c.tag, "--host", host, "--quiet", folder.File("up.txt")},
        {"parse", "--category", c.tag, "--format", "csv", "--header", "-o", folder.File("back.csv"),
         folder.File("up.txt")},
        {"build", "--category", c.tag, "--csv", folder.File("back.csv"), "-o",
         folder.File("second.txt")},
    };
    for (const std::vector<std::string>& step : steps) {
      const ToolRun run = RunTool(step);
      ASSERT_EQ(run.exitCode, 0) << c.tag << " " << step[0] << "\n" << run.out << run.err;
    }
    const std::string first = ReadBytes(folder.File("first.txt"));
    EXPECT_FALSE(first.empty()) << c.tag;
    EXPECT_EQ(ReadBytes(folder.File("second.txt")), first) << c.tag;
    EXPECT_EQ(device.Records(c.category).size(),
              static_cast<std::size_t>(std::count(c.csv.begin(), c.csv.end(), '\n') - 1))
        << c.tag;
  }
}

TEST(RoundTrip, HeaderOnlyWhereACsvRowHoldsTheRecord) {
  TempFolder folder;
  WriteBytes(folder.File("lab.txt"), "LAB\t1\tx\t\r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"parse", "--category", "PLU", "--format", "tsv", "--header", folder.File("lab.txt")},
       "yotsync: --header goes with --format csv\n"},
      {{"parse", "--category", "LAB", "--header", folder.File("lab.txt")},
       "yotsync: --header: a CSV row cannot hold the sub-items of LAB records\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }

  // Records as sent can differ in their number of fields: one that does not
  // fit the header is told and left out, as a line that is no record is.
  WriteBytes(folder.File("log.txt"), "LOG\t1\tx\t\r\nLOG\t2\ty\tz\t\r\n");
  const ToolRun log = RunTool({"parse", "--category", "LOG", "--header", folder.File("log.txt")});
  EXPECT_EQ(log.exitCode, 0) << log.err;
  EXPECT_EQ(log.out, "2,3\r\n1,x\r\n");
  EXPECT_EQ(log.err, folder.File("log.txt") +
                         ":2: LOG record skipped: its fields go up to 4, the header's up to 3\n" +
                         folder.File("log.txt") + ": 1 line skipped, 1 record read\n");
}

}  // namespace
}  // namespace yot::test
