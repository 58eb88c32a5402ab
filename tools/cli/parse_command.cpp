// yotsync parse: the records of an uploaded file as the upload parser reads
// them, one output line per record and one per sub-item (LAS, RES, ORS lines
// follow their record), in CSV, TSV or JSON Lines. Bytes are passed through
// unchanged; only the quoting or escaping each format needs is added.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

constexpr const char* kUnknownFormat = "unknown format '";

enum class Format { kCsv, kTsv, kJsonl };

struct ParserDeleter {
  void operator()(VAKParser* parser) const { Destroy_VAKParser(parser); }
};

Format FormatOf(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "tsv") return Format::kTsv;
  if (name == "jsonl") return Format::kJsonl;
  throw ToolError(kUnknownFormat + name + "' (csv, tsv or jsonl)");
}

// Fields 1, 2, ... of a record (sub < 0) or of one of its sub-items, up to
// the first column the parser does not have.
std::vector<std::string> Fields(VAKParser* parser, unsigned row, int sub) {
  std::vector<std::string> fields;
  for (int column = 1;; ++column) {
    const char* text = sub < 0 ? VAKParser_GetItemTextFormIndex(parser, row, column)
                               : VAKParser_GetSubItemTextFormIndex(
                                     parser, row, static_cast<unsigned>(sub), column);
    if (text == nullptr) break;
    fields.emplace_back(text);
  }
  return fields;
}

// RFC 4180: a field with a comma, quote, CR or LF is quoted, quotes doubled.
void AppendCsv(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

// TAB-separated, with backslash escapes for the bytes that would break a line
// or a column.
void AppendTsv(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    for (char c : fields[i]) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\n':
          out += "\\n";
          break;
        default:
          out += c;
      }
    }
  }
  out += '\n';
}

// A JSON string: quote, backslash and control bytes escaped, every other byte
// as it is (bytes from 0x80 are not reinterpreted in any character set).
void AppendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendJsonArray(std::string& out, const std::vector<std::string>& fields) {
  out += '[';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, fields[i]);
  }
  out += ']';
}

}  // namespace

int RunParse(const ParseArguments& arguments) {
  const int category = CategoryOfTag(arguments.category);
  const Format format = FormatOf(arguments.format);
  RequireFile(arguments.filePath);
  std::unique_ptr<VAKParser, ParserDeleter> parser(Create_VAKParser(category));
  if (!parser) {
    throw ToolError("out of memory");
  }
  const int records = VAKParser_Parse(parser.get(), arguments.filePath.c_str());

  std::string out;
  for (int r = 0; r < records; ++r) {
    const auto row = static_cast<unsigned>(r);
    const int subItems = VAKParser_GetSubItemCount(parser.get(), row);
    if (format == Format::kJsonl) {
      out += "{\"row\":" + std::to_string(r) + ",\"fields\":";
      AppendJsonArray(out, Fields(parser.get(), row, -1));
      out += ",\"subItems\":[";
      for (int s = 0; s < subItems; ++s) {
        if (s > 0) out += ',';
        AppendJsonArray(out, Fields(parser.get(), row, s));
      }
      out += "]}\n";
      continue;
    }
    const auto append = format == Format::kCsv ? AppendCsv : AppendTsv;
    append(out, Fields(parser.get(), row, -1));
    for (int s = 0; s < subItems; ++s) {
      append(out, Fields(parser.get(), row, s));
    }
  }
  WriteOut(stdout, out);
  return kExitOk;
}

}  // namespace yot::cli
