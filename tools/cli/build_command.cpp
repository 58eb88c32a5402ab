// yotsync build: every data row of a CSV file becomes one record through the
// record builder (the header row gives each column's field number) and the
// data pack saves them as a download data file. A refused value is reported
// with its row, field and the library's message; the file is written only
// when no value was refused, so a half-built file never reaches a device.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "csv_reader.h"
#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kNoHeader = ": no header row of field numbers";
constexpr const char* kNotAFieldNumber = "is not a field number";
constexpr const char* kRepeatedField = "repeats a field number of the header";
constexpr const char* kTooManyValues = " values for the header's ";
constexpr const char* kNoRecords = ": no data rows after the header row";
constexpr const char* kNotWritten = " not written";
// The library stores a text field's bytes as they are, but a TAB, CR or LF
// inside a field would end the field or the line early on the device and
// shift every field after it, and the library's texts end at a NUL; so the
// tool refuses such a value itself.
constexpr const char* kBreaksLine = "a TAB, CR, LF or NUL byte would break the record line";
constexpr std::string_view kLineBreakingBytes{"\t\r\n\0", 4};

struct BuilderDeleter {
  void operator()(VAKData* builder) const { Destroy_VAKData(builder); }
};
struct PackDeleter {
  void operator()(VAKDataPack* pack) const { Destroy_VAKDataPack(pack); }
};

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The field numbers of the header row, one per column.
std::vector<int> HeaderFields(const std::string& csvPath, const CsvRecord& header) {
  std::vector<int> fields;
  std::set<int> seen;
  for (std::size_t column = 0; column < header.fields.size(); ++column) {
    const std::string_view cell = TrimSpaces(header.fields[column]);
    int field = 0;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), field);
    const std::string where = csvPath + ":" + std::to_string(header.line) + ": column " +
                              std::to_string(column + 1) + ": '" + header.fields[column] + "' ";
    if (cell.empty() || ec != std::errc() || end != cell.data() + cell.size() || field < 1) {
      throw ToolError(where + kNotAFieldNumber);
    }
    if (!seen.insert(field).second) {
      throw ToolError(where + kRepeatedField);
    }
    fields.push_back(field);
  }
  return fields;
}

bool IsBlankRow(const CsvRecord& record) {
  return record.fields.size() == 1 && record.fields[0].empty();
}

}  // namespace

int RunBuild(const BuildArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const CsvResult csv = ReadCsv(ReadFileBytes(arguments.csvPath));
  if (!csv.error.empty()) {
    throw ToolError(arguments.csvPath + ":" + std::to_string(csv.errorLine) + ": " + csv.error);
  }
  if (csv.records.empty()) {
    throw ToolError(arguments.csvPath + kNoHeader);
  }
  const std::vector<int> fields = HeaderFields(arguments.csvPath, csv.records.front());

  std::unique_ptr<VAKData, BuilderDeleter> builder(Create_VAKData(category));
  std::unique_ptr<VAKDataPack, PackDeleter> pack(Create_VAKDataPack(category));
  if (!builder || !pack) {
    throw ToolError("out of memory");
  }
  if (!VAKData_ResetType(builder.get(), category)) {
    throw ToolError("category " + arguments.category + ": " + VAKData_GetLastError(builder.get()));
  }

  std::size_t rows = 0;
  std::size_t refusedRows = 0;
  for (std::size_t r = 1; r < csv.records.size(); ++r) {
    const CsvRecord& record = csv.records[r];
    if (IsBlankRow(record)) continue;
    ++rows;
    const std::string where = arguments.csvPath + ":" + std::to_string(record.line) + ": ";
    VAKData_ResetType(builder.get(), category);
    bool accepted = true;
    if (record.fields.size() > fields.size()) {
      WriteOut(stderr, where + std::to_string(record.fields.size()) + kTooManyValues +
                           std::to_string(fields.size()) + " fields\n");
      accepted = false;
    }
    const std::size_t columns = std::min(record.fields.size(), fields.size());
    for (std::size_t column = 0; column < columns; ++column) {
      const std::string& value = record.fields[column];
      if (value.find_first_of(kLineBreakingBytes) != std::string::npos) {
        WriteOut(stderr,
                 where + "field " + std::to_string(fields[column]) + ": " + kBreaksLine + "\n");
        accepted = false;
        continue;
      }
      if (!VAKData_SetItem(builder.get(), fields[column], value.c_str())) {
        WriteOut(stderr, where + "field " + std::to_string(fields[column]) + ": " +
                             VAKData_GetLastError(builder.get()) + "\n");
        accepted = false;
      }
    }
    if (accepted && !VAKDataPack_Push(pack.get(), builder.get())) {
      WriteOut(stderr, where + VAKDataPack_GetLastError(pack.get()) + "\n");
      accepted = false;
    }
    if (!accepted) ++refusedRows;
  }

  if (refusedRows > 0) {
    WriteOut(stderr, arguments.csvPath + ": " + std::to_string(refusedRows) + " of " +
                         std::to_string(rows) + " rows refused; " + arguments.outputPath +
                         kNotWritten + "\n");
    return kExitRefused;
  }
  if (rows == 0) {
    throw ToolError(arguments.csvPath + kNoRecords);
  }
  if (!VAKDataPack_SaveFile(pack.get(), arguments.outputPath.c_str())) {
    throw ToolError(arguments.outputPath + ": " + VAKDataPack_GetLastError(pack.get()));
  }
  WriteOut(stdout, arguments.outputPath + ": " + std::to_string(rows) + " " +
                       std::string(TagOfCategory(category)) + " records\n");
  return kExitOk;
}

}  // namespace yot::cli
