// What the tool's data commands (build, parse, the check before a download)
// do at the edges a user meets: a full disk or a full standard output, rows
// and lines that would not come back as written, files of the wrong kind.
// One table, each row a case seen with the tool before: the tool runs as a
// child process in a folder of its own, and afterwards the folder holds
// exactly the files named (the previous output byte for byte where the run
// failed, never a temporary file), and a simulated device on an ephemeral
// 127.0.0.1 port was contacted only when the file was fit to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>

#include <csignal>
#endif

#include "device/device_simulator.h"
#include "support/tool_process.h"
#include "yotsync.h"

namespace yot::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr const char* kOld = "PLU\t1\t0\tthe previous file\t\r\n";
constexpr long long kMiB = 1 << 20;

// A record line of PLU `key` as the data pack writes it, built here through
// the library.
std::string PluLine(int key, const std::string& name) {
  VAKData* builder = Create_VAKData(eDWL_PLU);
  VAKData_SetItem(builder, 2, std::to_string(key).c_str());
  VAKData_SetItem(builder, 4, name.c_str());
  std::string line = VAKData_Format(builder);
  Destroy_VAKData(builder);
  return line;
}

// The library's message for a value field `field` refuses.
std::string LibraryMessage(int field, const std::string& value) {
  VAKData* builder = Create_VAKData(eDWL_PLU);
  EXPECT_EQ(VAKData_SetItem(builder, field, value.c_str()), 0);
  std::string message = VAKData_GetLastError(builder);
  Destroy_VAKData(builder);
  return message;
}

// A record line cut to its first `fields` fields, with its CR LF.
std::string CutTo(const std::string& line, std::size_t fields) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < fields; ++n) at = line.find('\t', at) + 1;
  return line.substr(0, at) + "\r\n";
}

std::string PluLines(int count) {
  std::string lines;
  for (int key = 1; key <= count; ++key) lines += PluLine(key, "item");
  return lines;
}

std::string ItemsCsv(int rows) {
  std::string csv = "2,4,6\n";
  for (int key = 1; key <= rows; ++key) csv += std::to_string(key) + ",item,1.5\n";
  return csv;
}

// A PLU row whose record line is longer than 4096 bytes: every text group
// full, long decimals.
std::string LongLineCsv() {
  std::string header = "2,4,16,17,80,103";
  std::string row = "1," + std::string(21, 'n') + "," + std::string(35, 'x') + "," +
                    std::string(706, 'a') + "," + std::string(666, 'b') + "," +
                    std::string(666, 'c');
  std::vector<int> decimals = {6,  7,  8,  36, 37, 40, 41, 42, 45, 46, 47, 50,  51,  52,
                               55, 56, 57, 61, 64, 65, 77, 79, 95, 96, 97, 100, 101, 102};
  for (int field = 124; field <= 147; ++field) decimals.push_back(field);
  for (const int field : decimals) {
    header += "," + std::to_string(field);
    row += ",-1234567890123456789012345678901234567.5";
  }
  return header + "\n" + row + "\n";
}

struct SeenCase {
  std::string name;
  Files files{};                         // written into the case's folder first
  std::vector<std::string> arguments{};  // "@NAME": the file NAME of the folder; "@device"
  int exitCode = 0;
  // Each appears on stderr ("@NAME" the path of the folder's file NAME);
  // none: stderr is empty.
  std::vector<std::string> err{};
  std::vector<std::string> out{};  // each appears on stdout
  Files after{};                   // besides `files` (which must be unchanged): the folder's files
  std::map<std::string, std::vector<std::string>> contains{};  // a file's expected parts
  bool contacted = false;                                      // the device saw an exchange
  std::string standardInput{};        // a file of the folder for the tool's stdin
  std::string standardOutput{};       // a path for the tool's stdout ("@NAME": the folder's file)
  bool appendStandardOutput = false;  // stdout opened as `>> FILE` (POSIX)
  bool closedPipe = false;            // stdout a pipe whose reader is gone (`| head`)
  std::string seed{};                 // PLU record lines the device holds
  long long fileSizeLimit = -1;       // in the child
  bool posixOnly = false;
};

void RunCase(const SeenCase& c) {
  SCOPED_TRACE(c.name);
#if defined(_WIN32)
  if (c.posixOnly) return;
#endif
  TempFolder folder;
  device::DeviceSimulator device;
  for (const auto& [name, bytes] : c.files) WriteBytes(folder.File(name), bytes);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    if (argument == "@device") {
      arguments.push_back("127.0.0.1:" + std::to_string(device.Port()));
    } else if (argument.starts_with("@")) {
      arguments.push_back(folder.File(argument.substr(1)));
    } else {
      arguments.push_back(argument);
    }
  }
  ToolSetup setup;
  if (!c.standardInput.empty()) setup.standardInput = folder.File(c.standardInput);
  setup.standardOutput = c.standardOutput.starts_with("@")
                             ? fs::path(folder.File(c.standardOutput.substr(1)))
                             : fs::path(c.standardOutput);
  setup.appendStandardOutput = c.appendStandardOutput;
  setup.closedPipeOutput = c.closedPipe;
  if (!c.seed.empty()) device.Seed(eDWL_PLU, c.seed);
  setup.fileSizeLimit = c.fileSizeLimit;
  const ToolRun run = RunTool(arguments, setup, std::chrono::minutes(3));

  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  }
  for (std::string part : c.err) {
    for (const auto& [name, bytes] : c.files) {
      for (std::size_t at = part.find("@" + name); at != std::string::npos;
           at = part.find("@" + name, at + 1)) {
        part.replace(at, name.size() + 1, folder.File(name));
      }
    }
    EXPECT_NE(run.err.find(part), std::string::npos) << "stderr lacks: " << part << "\n" << run.err;
  }
  for (const std::string& part : c.out) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "stdout lacks: " << part << "\n" << run.out;
  }
  // Every message is one line of printable bytes.
  EXPECT_TRUE(std::none_of(run.err.begin(), run.err.end(), [](char b) {
    return (static_cast<unsigned char>(b) < 0x20 && b != '\n') || b == 0x7F;
  })) << run.err;

  Files expected = c.files;
  for (const auto& [name, bytes] : c.after) expected[name] = bytes;
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    present.insert(entry.path().filename().string());
  }
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  EXPECT_EQ(present, names);
  for (const auto& [name, bytes] : expected) {
    // Compared whole, told briefly: the files may be large.
    if (bytes != "*") {
      EXPECT_TRUE(ReadBytes(folder.File(name)) == bytes) << name << " differs";
    }
  }
  for (const auto& [name, parts] : c.contains) {
    const std::string bytes = ReadBytes(folder.File(name));
    for (const std::string& part : parts) {
      EXPECT_NE(bytes.find(part), std::string::npos) << name << " lacks: " << part;
    }
  }
  EXPECT_EQ(!device.Exchanges().empty(), c.contacted);
}

TEST(ToolData, WhatCannotComeBackIsRefusedOrToldAndNothingIsLost) {
  const std::string two = PluLine(1, "one") + PluLine(2, "two");
  const std::string upload =
      "\r\nUPL\tPLU\t\r\n" + PluLine(1, "one") + "PLU\t2\t0\tbad\t3\tabc\t\r\n" + "END\tPLU\t\r\n";
  const std::string lab =
      "LAB\t7\thead\t\r\nLAS\t1\tfirst\t\r\nLAE\t\r\n"
      "LAB\t8\tlonely\t\r\nLAE\t\r\n";
  const std::vector<SeenCase> cases = {
      // A full disk: the previous file stays, byte for byte, and no
      // temporary file is left. The limit lets the read-back's chunks (at
      // most a little over 1 MiB) through but not the whole file.
      {.name = "build onto a full disk",
       .files = {{"items.csv", ItemsCsv(5000)}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 2,
       .err = {"plu.txt: File cannot be written completely"},
       .fileSizeLimit = 3 * kMiB / 2,
       .posixOnly = true},
      {.name = "build into /dev/full",
       .files = {{"items.csv", ItemsCsv(2)}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "/dev/full"},
       .exitCode = 2,
       .err = {"/dev/full: File cannot be written completely"},
       .posixOnly = true},
      {.name = "build with a full standard output",
       .files = {{"items.csv", ItemsCsv(2)}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 2,
       .err = {"standard output: cannot be written: No space left on device"},
       .after = {{"plu.txt", "*"}},
       .standardOutput = "/dev/full",
       .posixOnly = true},
      {.name = "build with --keep-partial onto a full disk",
       .files = {{"items.csv", ItemsCsv(5000)}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt",
                     "--keep-partial"},
       .exitCode = 2,
       .err = {"plu.txt.partial: the incomplete result is kept"},
       .after = {{"plu.txt.partial", "*"}},
       .fileSizeLimit = 3 * kMiB / 2,
       .posixOnly = true},
      // Rows that would be lost or changed on the way to the device.
      {.name = "a row shorter than the header",
       .files = {{"items.csv", "2,4,6\n1,Apple,1.5\n2,Pear\n"}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:3: 2 values for the header's 3 fields", "1 of 2 rows refused; "}},
      {.name = "blank rows are skipped and counted, not PLU 0",
       .files = {{"items.csv", "2,4\n1,one\n,,\n\n2,two\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 0,
       .out = {"plu.txt: 2 PLU records; 2 blank rows skipped"},
       .after = {{"plu.txt", two}}},
      {.name = "an empty sort-key cell is refused, not PLU 0",
       .files = {{"items.csv", "2,4\n1,one\n ,blank key\n"}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:3: field 2: the sort key is empty\n", "1 of 2 rows refused; "}},
      // Cells the record takes but the sheet does not show as stored: an
      // empty number cell becomes the field's default, a negative item
      // number is no number the field's limit speaks of. Told by row and
      // field, refused with --strict.
      {.name = "an empty price and a negative item number are told",
       .files = {{"items.csv", "2,3,4,6\n1,7,one,\n2,-5,two,2.5\n3,8,,1\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 0,
       .err = {"items.csv:2: field 6: the cell is empty: the field takes its default 0\n",
               "items.csv:3: field 3: -5 is negative, where the field's numbers run from 0 to "
               "99999999\n"},
       .out = {"plu.txt: 3 PLU records; 1 empty cell given its field's default; 1 negative "
               "number in a field that takes none\n"},
       .after = {{"plu.txt", "*"}}},
      {.name = "--strict refuses an empty price and a negative item number",
       .files = {{"items.csv", "2,3,4,6\n1,7,one,\n2,-5,two,2.5\n3,8,three,1\n"},
                 {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt",
                     "--strict"},
       .exitCode = 1,
       .err = {"items.csv:2: field 6: the cell is empty: the field takes its default 0\n",
               "items.csv:3: field 3: -5 is negative", "2 of 3 rows refused; "}},
      {.name = "an empty text stays empty without a word",
       .files = {{"items.csv", "2,4,6\n1,,1.5\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 0,
       .out = {"plu.txt: 1 PLU record\n"},
       .after = {{"plu.txt", "*"}}},
      // Every message of a row comes before those of the rows after it,
      // whether found as the row is read or when its record is read back.
      {.name = "build's messages come in row order",
       .files = {{"items.csv", "2,6\n1,1234567.89\n2,abc\n3,3.14159265358979\n4\n5,2.5\n"},
                 {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err =
           {"items.csv:2: field 6: 1234567.89 reads back as 1234567.92\n" +
            std::string("@items.csv:3: field 6: ") + LibraryMessage(6, "abc") +
            "\n@items.csv:4: the record would be dropped when read back from a device: PLU record "
            "skipped: a number field does not convert (field 6: '314159265358979,14')\n"
            "@items.csv:5: 1 values for the header's 2 fields\n"
            "@items.csv: 3 of 5 rows refused; "}},
      {.name = "a repeated item number names both rows",
       .files = {{"items.csv", "2,4\n7,a\n8,b\n007,c\n"}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:4: sort key 7 repeats the key of row 2"}},
      {.name = "a repeated item number kept on request",
       .files = {{"items.csv", "2,4\n7,a\n8,b\n7,c\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt",
                     "--allow-duplicate-keys"},
       .exitCode = 0,
       .out = {"plu.txt: 3 PLU records"},
       .after = {{"plu.txt", PluLine(7, "a") + PluLine(7, "c") + PluLine(8, "b")}}},
      {.name = "a record line longer than a device sends back",
       .files = {{"items.csv", LongLineCsv()}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:2: the record line would be ",
               " bytes, more than a device sends back (4096)"}},
      // "-" is a stream: standard input for build's CSV and parse's file.
      {.name = "build reads its CSV from standard input",
       .files = {{"items.csv", "2,4\r\n1,one\r\n2,two\r\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "-", "-o", "@plu.txt"},
       .exitCode = 0,
       .out = {"plu.txt: 2 PLU records\n"},
       .after = {{"plu.txt", two}},
       .standardInput = "items.csv"},
      {.name = "parse reads standard input",
       .files = {{"up.txt", two}},
       .arguments = {"parse", "--category", "PLU", "-", "--format", "tsv"},
       .exitCode = 0,
       .out = {"PLU\t1\t0\tone\t", "PLU\t2\t0\ttwo\t"},
       .standardInput = "up.txt"},
      // Values through the record's single-precision decimals.
      {.name = "decimals that read back different are warned about",
       .files = {{"items.csv", "2,6\n1,1234567.89\n2,99999999.99\n3,2.50\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 0,
       .err = {"items.csv:2: field 6: 1234567.89 reads back as 1234567.92\n",
               "items.csv:3: field 6: 99999999.99 reads back as 100000000.00\n"},
       .out = {"plu.txt: 3 PLU records; 2 values read back different"},
       .after = {{"plu.txt", "*"}}},
      {.name = "decimals that read back different are refused with --strict",
       .files = {{"items.csv", "2,6\n1,1234567.89\n2,2.5\n"}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt",
                     "--strict"},
       .exitCode = 1,
       .err = {"items.csv:2: field 6: 1234567.89 reads back as 1234567.92\n",
               "1 of 2 rows refused"}},
      {.name = "a record the upload parser would drop",
       .files = {{"items.csv", "2,6\n1,3.14159265358979\n2,2.5\n"}, {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:2: the record would be dropped when read back from a device"}},
      // parse: nothing dropped in silence, nothing held whole.
      {.name = "parse tells a record whose line did not convert",
       .files = {{"up.txt", upload}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv"},
       .exitCode = 0,
       .err = {"up.txt:4: PLU record skipped: a number field does not convert",
               "up.txt: 1 line skipped, 1 record read"},
       .after = {{"out.csv", "*"}},
       .contains = {{"out.csv", {"PLU,1,0,one,"}}}},
      {.name = "parse --strict refuses a skipped line and keeps the old output",
       .files = {{"up.txt", upload}, {"out.csv", "old"}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv", "--strict"},
       .exitCode = 1,
       .err = {"1 line skipped, 1 record read; refused (--strict)"}},
      // A PLU line cut to 72 of its 147 fields is no record of the device's.
      {.name = "parse tells a record of another number of fields",
       .files = {{"up.txt", "\r\nUPL\tPLU\t\r\n" + PluLine(1, "one") +
                                CutTo(PluLine(2, "two"), 72) + "END\tPLU\t\r\n"}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "--format", "tsv"},
       .exitCode = 0,
       .err = {"up.txt:4: PLU record skipped: another number of fields (72 fields, PLU has 147)\n",
               "up.txt: 1 line skipped, 1 record read"},
       .out = {"PLU\t1\t"}},
      {.name = "parse --strict refuses a record of another number of fields",
       .files = {{"up.txt", PluLine(1, "one") + CutTo(PluLine(2, "two"), 72)}, {"out.csv", "old"}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv", "--strict"},
       .exitCode = 1,
       .err = {"1 line skipped, 1 record read; refused (--strict)"},
       .after = {{"out.csv", "old"}}},
      {.name = "parse tells a LAB group without companion lines",
       .files = {{"lab.txt", lab}},
       .arguments = {"parse", "--category", "LAB", "@lab.txt"},
       .exitCode = 0,
       .err = {"lab.txt:4: LAB record skipped: no LAS line", "2 lines skipped, 1 record read"},
       .out = {"LAB,7,head\r\nLAS,1,first\r\n"}},
      {.name = "parse of a file of another category",
       .files = {{"up.txt", PluLines(30)}},
       .arguments = {"parse", "--category", "TMT", "@up.txt"},
       .exitCode = 1,
       .err = {"up.txt:20: PLU line skipped: not of category TMT\n",
               "(10 more lines of other categories)\n", "up.txt: no record of category TMT"}},
      {.name = "parse onto a full disk",
       .files = {{"up.txt", PluLines(10000)}, {"out.csv", "old"}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv"},
       .exitCode = 2,
       .err = {"out.csv: cannot be written: File too large"},
       .fileSizeLimit = 5 * kMiB / 4,
       .posixOnly = true},
      {.name = "parse with a full standard output",
       .files = {{"up.txt", PluLines(3)}},
       .arguments = {"parse", "--category", "PLU", "@up.txt"},
       .exitCode = 2,
       .err = {"standard output: cannot be written: No space left on device"},
       .standardOutput = "/dev/full",
       .posixOnly = true},
      // download: the file is checked before any device is contacted.
      {.name = "download of a file with a byte-order mark",
       .files = {{"plu.txt", "\xEF\xBB\xBF" + two}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:1: the file starts with a byte-order mark"}},
      {.name = "download of an empty file",
       .files = {{"plu.txt", ""}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt: the file is empty"}},
      {.name = "download of a file of another category",
       .files = {{"plu.txt", two}},
       .arguments = {"download", "--category", "TMT", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:1: PLU line not sent: not of category TMT", "no line of category TMT"}},
      {.name = "download of a line longer than a device sends back",
       .files = {{"plu.txt", PluLine(1, "one") + "PLU\t2\t" + std::string(4100, 'x') + "\t\r\n"}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:2: PLU line of 4109 bytes with its CR LF: a device sends back at most "
               "4096"}},
      {.name = "download --strict of a file with other lines",
       .files = {{"plu.txt", two + "TMT\t1\t\r\nnot a record\r\n"}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "--strict", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:3: TMT line not sent: not of category PLU",
               "plu.txt:4: line not sent: no record line: 'not a record'",
               "plu.txt: 2 lines not sent; refused (--strict)"}},
      {.name = "download of LAB records: head, companion and end lines all go",
       .files = {{"lab.txt", lab}},
       .arguments = {"download", "--category", "LAB", "--host", "@device", "--strict", "@lab.txt"},
       .exitCode = 0,
       .contacted = true},
      {.name = "download of a file with other lines warns and sends",
       .files = {{"plu.txt", two + "\x1B[2J\r\n"}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 0,
       .err = {"plu.txt:3: line not sent: no record line: '\\x1B[2J'", "plu.txt: 1 line not sent"},
       .contacted = true},
      {.name = "download of a file with a note in Chinese quotes it in UTF-8",
       .files = {{"plu.txt", two + "\xC6\xBB\xB9\xFB note\r\n"}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 0,
       .err = {"plu.txt:3: line not sent: no record line: '苹果 note'"},
       .contacted = true},
  };
  for (const SeenCase& c : cases) RunCase(c);
}

// The files a run names, compared as files: two names of one file are
// refused before anything is written or any device is contacted, and so is
// a result document whose folder does not exist.
TEST(ToolData, TwoNamesOfOneFileAreRefusedBeforeAnyDeviceIsContacted) {
  const std::string two = PluLine(1, "one") + PluLine(2, "two");
  const std::vector<SeenCase> cases = {
      {.name = "build --csv a.csv -o a.csv",
       .files = {{"a.csv", "2,4\n1,one\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@a.csv", "-o", "@a.csv"},
       .exitCode = 2,
       .err = {"--csv @a.csv and -o @a.csv are one file"}},
      {.name = "build's output spelled another way",
       .files = {{"a.csv", "2,4\n1,one\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@a.csv", "-o", "@./a.csv"},
       .exitCode = 2,
       .err = {" are one file"}},
      {.name = "parse's output is its file",
       .files = {{"up.txt", two}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@./up.txt"},
       .exitCode = 2,
       .err = {"the file @up.txt and -o ", " are one file"}},
      {.name = "upload --json up.txt up.txt",
       .files = {{"up.txt", "old"}},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--json", "@up.txt",
                     "@up.txt"},
       .exitCode = 2,
       .err = {"--json @up.txt and the upload file @up.txt are one file"},
       .seed = two},
      {.name = "upload --json into a file not yet there, named twice",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--json", "@./new.txt",
                     "@new.txt"},
       .exitCode = 2,
       .err = {" are one file"},
       .seed = two},
      {.name = "download --json over its data file",
       .files = {{"plu.txt", two}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "--json", "@plu.txt",
                     "@plu.txt"},
       .exitCode = 2,
       .err = {"the data file @plu.txt and --json @plu.txt are one file"}},
      {.name = "download --json over its hosts file",
       .files = {{"plu.txt", two}, {"hosts.txt", "127.0.0.1:1\n"}},
       .arguments = {"download", "--category", "PLU", "--hosts", "@hosts.txt", "--json",
                     "@hosts.txt", "@plu.txt"},
       .exitCode = 2,
       .err = {"--hosts @hosts.txt and --json @hosts.txt are one file"}},
      {.name = "build --csv - -o a.csv < a.csv",
       .files = {{"a.csv", "2,4\n1,one\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "-", "-o", "@a.csv"},
       .exitCode = 2,
       .err = {"--csv - (standard input) and -o @a.csv are one file"},
       .standardInput = "a.csv"},
      {.name = "parse - -o up.txt < up.txt",
       .files = {{"up.txt", two}},
       .arguments = {"parse", "--category", "PLU", "-", "-o", "@up.txt"},
       .exitCode = 2,
       .err = {"the file - (standard input) and -o @up.txt are one file"},
       .standardInput = "up.txt"},
      {.name = "parse of another file from standard input is no clash",
       .files = {{"up.txt", two}, {"other.txt", two}},
       .arguments = {"parse", "--category", "PLU", "--format", "tsv", "-", "-o", "@up.txt"},
       .exitCode = 0,
       .after = {{"up.txt", "*"}},
       .contains = {{"up.txt", {"PLU\t1\t0\tone\t"}}},
       .standardInput = "other.txt"},
      {.name = "upload --json - -",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--json", "-", "-"},
       .exitCode = 2,
       .err = {"--json - (standard output) and the upload file - (standard output) are one "
               "stream: both would be written to standard output; name a file for one of them"},
       .seed = two},
      {.name = "upload --json /dev/stdout -",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--json", "/dev/stdout",
                     "-"},
       .exitCode = 2,
       .err = {"--json /dev/stdout and the upload file - (standard output) are one stream"},
       .seed = two,
       .posixOnly = true},
      {.name = "upload --json /dev/null - writes the records alone",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--quiet", "--json",
                     "/dev/null", "-"},
       .exitCode = 0,
       .after = {{"out.txt", two}},
       .contacted = true,
       .standardOutput = "@out.txt",
       .seed = two,
       .posixOnly = true},
      {.name = "--json into a folder that does not exist",
       .files = {{"plu.txt", two}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "--json",
                     "@missing/x.json", "@plu.txt"},
       .exitCode = 2,
       .err = {"missing/x.json: cannot be written: "}},
      {.name = "an upload file in a folder that does not exist",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "@missing/up.txt"},
       .exitCode = 2,
       .err = {"missing/up.txt: cannot be written: "},
       .seed = two},
  };
  for (const SeenCase& c : cases) RunCase(c);
}

// Streams: a download's data file from standard input is read whole and
// checked before any device is contacted; a target that names the tool's
// own standard output is written through it, appended (`>> log` stays an
// append), and every other line goes to standard error.
TEST(ToolData, StreamsAreReadWholeAndWrittenAppended) {
  const std::string two = PluLine(1, "one") + PluLine(2, "two");
  const std::vector<SeenCase> cases = {
      {.name = "download - from standard input",
       .files = {{"plu.txt", two}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "--quiet", "-"},
       .exitCode = 0,
       .contacted = true,
       .standardInput = "plu.txt"},
      {.name = "download - of an empty standard input",
       .files = {{"empty.txt", ""}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "-"},
       .exitCode = 1,
       .err = {"standard input: the file is empty"},
       .standardInput = "empty.txt"},
      {.name = "download - of another category, told by line",
       .files = {{"plu.txt", two}},
       .arguments = {"download", "--category", "TMT", "--host", "@device", "-"},
       .exitCode = 1,
       .err = {"standard input:1: PLU line not sent: not of category TMT"},
       .standardInput = "plu.txt"},
      {.name = "upload - streams the records after the exchange",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "-"},
       .exitCode = 0,
       .err = {"device ", " ok "},
       .after = {{"out.txt", two}},
       .contacted = true,
       .standardOutput = "@out.txt",
       .seed = two},
      {.name = "upload - from two devices is refused",
       .files = {},
       .arguments = {"upload", "--category", "PLU", "--host", "@device", "--host", "127.0.0.1:1",
                     "-"},
       .exitCode = 2,
       .err = {"-: a stream takes the records of one device; name a FILE for 2 devices"},
       .seed = two},
      // `parse ... | head`: the reader has what it wanted; the tool ends
      // without a word, with the code of SIGPIPE (on Windows too).
      {.name = "parse into a pipe whose reader is gone",
       .files = {{"up.txt", two}},
       .arguments = {"parse", "--category", "PLU", "--format", "tsv", "@up.txt"},
       .exitCode = 141,
       .closedPipe = true},
      {.name = "parse -o - into a pipe whose reader is gone",
       .files = {{"up.txt", two}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "-"},
       .exitCode = 141,
       .closedPipe = true},
      {.name = "constants into a pipe whose reader is gone",
       .files = {},
       .arguments = {"constants"},
       .exitCode = 141,
       .closedPipe = true},
      {.name = "parse -o /dev/stdout >> log appends",
       .files = {{"up.txt", two}, {"log", "first\n"}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "--format", "tsv", "-o",
                     "/dev/stdout"},
       .exitCode = 0,
       .after = {{"log", "*"}},
       .contains = {{"log", {"first\nPLU\t1\t0\tone\t"}}},
       .standardOutput = "@log",
       .appendStandardOutput = true,
       .posixOnly = true},
      {.name = "build -o /proc/self/fd/1 >> log appends, the summary on stderr",
       .files = {{"a.csv", "2,4\n1,one\n2,two\n"}, {"log", "first\n"}},
       .arguments = {"build", "--category", "PLU", "--csv", "@a.csv", "-o", "/proc/self/fd/1"},
       .exitCode = 0,
       .err = {"/proc/self/fd/1: 2 PLU records\n"},
       .after = {{"log", "first\n" + two}},
       .standardOutput = "@log",
       .appendStandardOutput = true,
       .posixOnly = true},
  };
  for (const SeenCase& c : cases) RunCase(c);
}

// Records that do not convert, spread over more than one of the parser's
// chunks: every other record comes out, in order, and each dropped one is
// named by its line (the first 20) or counted.
// The lines of data files by the library's own rules, at the tool's edges:
// a text that would break its record line, a data file cut short or with a
// record of too few fields (refused before any device is contacted), and
// upload lines of no category or cut short (told, counted, and refused
// with --strict).
TEST(ToolData, LinesThatWouldBreakOrAreCutShortAreToldBeforeAnythingIsLost) {
  const std::string two = PluLine(1, "one") + PluLine(2, "two");
  const std::string twenty = PluLines(20);
  // What `head -c 3000` and `head -c 5000` keep, and the number of the line
  // each cuts.
  const std::string cut3000 = twenty.substr(0, 3000);
  const std::string cut5000 = twenty.substr(0, 5000);
  auto lineOfEnd = [](const std::string& bytes) {
    return std::to_string(std::count(bytes.begin(), bytes.end(), '\n') + 1);
  };
  const std::string garbage = two + "garbage line\r\n" + std::string("\0\0\0\r\n", 5);
  const std::vector<SeenCase> cases = {
      {.name = "build refuses a text with a line feed and one that would add a record",
       .files = {{"items.csv", "2,4\n1,\"Red\nPears\"\n2,\"x\r\nPLU\t9\t0\tEVIL\"\n3,ok\n"},
                 {"plu.txt", kOld}},
       .arguments = {"build", "--category", "PLU", "--csv", "@items.csv", "-o", "@plu.txt"},
       .exitCode = 1,
       .err = {"items.csv:2: field 4: ", "items.csv:4: field 4: ", "break the record line",
               "2 of 3 rows refused"}},
      {.name = "download of a data file cut short",
       .files = {{"plu.txt", cut3000}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:" + lineOfEnd(cut3000) + ": the last line has no CR LF"}},
      {.name = "download of a record of fewer fields than its category's",
       .files = {{"plu.txt", PluLine(1, "one") + "PLU\t2\t0\ttwo\t\r\n"}},
       .arguments = {"download", "--category", "PLU", "--host", "@device", "@plu.txt"},
       .exitCode = 1,
       .err = {"plu.txt:2: 4 fields, PLU has 147"}},
      {.name = "parse tells and counts lines of no category",
       .files = {{"up.txt", garbage}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv"},
       .exitCode = 0,
       .err = {"up.txt:3: line skipped: no record line: 'garbage line'\n",
               "up.txt:4: line skipped: no record line: '\\x00\\x00\\x00'\n",
               "up.txt: 2 lines skipped, 2 records read"},
       .after = {{"out.csv", "*"}}},
      {.name = "parse --strict refuses lines of no category",
       .files = {{"up.txt", garbage}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "-o", "@out.csv", "--strict"},
       .exitCode = 1,
       .err = {"2 lines skipped, 2 records read; refused (--strict)"}},
      {.name = "parse tells a last record cut short and leaves it out",
       .files = {{"up.txt", cut5000}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "--format", "tsv"},
       .exitCode = 0,
       .err = {"up.txt:" + lineOfEnd(cut5000) + ": line skipped: the last line has no line feed",
               "up.txt: 1 line skipped, " + std::to_string(std::stoi(lineOfEnd(cut5000)) - 1) +
                   " records read"}},
      {.name = "parse --strict refuses a last record cut short",
       .files = {{"up.txt", cut5000}},
       .arguments = {"parse", "--category", "PLU", "@up.txt", "--strict"},
       .exitCode = 1,
       .err = {"1 line skipped, ", "refused (--strict)"}},
  };
  for (const SeenCase& c : cases) RunCase(c);
}

TEST(ToolData, ParseKeepsEveryRecordAroundTheDroppedOnes) {
  TempFolder folder;
  std::string lines;
  std::vector<std::string> kept;
  for (int key = 1; key <= 7000; ++key) {
    if (key % 7 == 0) {
      lines += "PLU\t" + std::to_string(key) + "\t0\tbad\t3\tabc\t\r\n";
    } else {
      lines += PluLine(key, "item");
      kept.push_back(std::to_string(key));
    }
  }
  ASSERT_GT(lines.size(), std::size_t{1} << 20);  // more than one chunk
  WriteBytes(folder.File("up.txt"), lines);
  const ToolRun run =
      RunTool({"parse", "--category", "PLU", folder.File("up.txt"), "--format", "tsv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    const std::size_t tab = run.out.find('\t', at);
    keys.push_back(run.out.substr(tab + 1, run.out.find('\t', tab + 1) - tab - 1));
    at = end + 1;
  }
  EXPECT_EQ(keys, kept);
  std::string expected;
  for (int key = 7; key <= 140; key += 7) {
    expected += folder.File("up.txt") + ":" + std::to_string(key) +
                ": PLU record skipped: a number field does not convert (field 6: 'abc')\n";
  }
  expected += "(980 more records that did not convert)\n" + folder.File("up.txt") +
              ": 1000 lines skipped, 6000 records read\n";
  EXPECT_EQ(run.err, expected);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define YOT_ADDRESS_SPACE_LIMIT 1
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

#endif

// parse holds one chunk, not the file: a file larger than the address space
// the tool is given is parsed whole. build's records must fit, and when they
// do not, the row where memory ran out is told, not a refused value.
TEST(ToolData, ParseStreamsAndBuildReportsRunningOutOfMemory) {
#if !defined(YOT_ADDRESS_SPACE_LIMIT)
  GTEST_SKIP() << "address-space limits need a POSIX system without sanitizers";
#else
  TempFolder folder;
  const std::string line = PluLine(1, "item");
  {
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += line;
    std::ofstream out(folder.File("big.txt"), std::ios::binary);
    for (int i = 0; i < 60; ++i) out << lines;  // 120,000 records, about 45 MB
  }
  ToolSetup setup;
  setup.addressSpaceLimit = 40 * kMiB;
  const ToolRun parse =
      RunTool({"parse", "--category", "PLU", folder.File("big.txt"), "-o", folder.File("big.csv")},
              setup, std::chrono::minutes(3));
  EXPECT_EQ(parse.exitCode, 0) << parse.err;
  EXPECT_EQ(parse.err, "");
  const std::string csv = ReadBytes(folder.File("big.csv"));
  EXPECT_EQ(Count(csv, "\r\n"), 120000u);

  WriteBytes(folder.File("big.csv"), ItemsCsv(300000));
  const ToolRun build = RunTool({"build", "--category", "PLU", "--csv", folder.File("big.csv"),
                                 "-o", folder.File("big-plu.txt")},
                                setup, std::chrono::minutes(3));
  EXPECT_EQ(build.exitCode, 2);
  EXPECT_TRUE(build.err.starts_with("yotsync: " + folder.File("big.csv") + ":")) << build.err;
  EXPECT_TRUE(build.err.ends_with(": out of memory\n")) << build.err;
  EXPECT_EQ(Count(build.err, "\n"), 1u) << build.err;
  EXPECT_FALSE(fs::exists(folder.File("big-plu.txt")));
#endif
}

#if !defined(_WIN32)
// Ctrl-C in the middle of build and parse: exit 130, the old output file
// byte for byte and no temporary file left. The input is a pipe the test
// fills, so the tool is surely mid-way when the signal comes: the signal is
// sent once the tool's temporary file (parse) or first read (build) is
// under way, then the pipe is closed.
TEST(ToolData, AnInterruptKeepsTheOldOutputFile) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "@in" the pipe, "@out" the output file
    std::string firstPart;
  };
  const std::vector<Case> cases = {
      {"parse", {"parse", "--category", "PLU", "-o", "@out", "@in"}, PluLines(50)},
      {"build", {"build", "--category", "PLU", "--csv", "@in", "-o", "@out"}, ItemsCsv(50)},
  };
  // A tool that died at the signal must fail the test, not end it by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    TempFolder logs;
    const std::string in = folder.File("in");
    const std::string out = folder.File("out.txt");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    WriteBytes(out, kOld);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "@in" ? in : argument == "@out" ? out : argument);
    ToolProcess tool(arguments, logs.Path());
    {
      std::ofstream pipe(in, std::ios::binary);  // opens once the tool has opened its end
      pipe << c.firstPart << std::flush;
      // parse writes as it reads: wait for its temporary file; build reads
      // the pipe to its end before it writes, so a moment is enough.
      for (int i = 0; i < 500; ++i) {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder.Path())) (void)entry, ++files;
        if (files > 2 || std::string(c.name) == "build") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      tool.Signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pipe << c.firstPart << std::flush;
    }
    EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 130) << tool.Err();
    EXPECT_NE(tool.Err().find("interrupted"), std::string::npos) << tool.Err();
    EXPECT_EQ(ReadBytes(out), kOld);
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
      present.insert(entry.path().filename().string());
    EXPECT_EQ(present, (std::set<std::string>{"in", "out.txt"}));
  }
}
#endif

}  // namespace
}  // namespace yot::test
