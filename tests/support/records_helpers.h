// Helpers for the record builder and data pack tests, which go through the
// exported functions: owning wrappers for the handles and the field texts of
// a formatted line.
#pragma once

#include <string>
#include <vector>

#include "yotsync.h"

namespace yot::test {

class Builder {
 public:
  explicit Builder(int code) : handle(Create_VAKData(code)) {}
  ~Builder() { Destroy_VAKData(handle); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  VAKData* get() const { return handle; }
  int Set(int index, const std::string& text) const {
    return VAKData_SetItem(handle, index, text.c_str());
  }
  std::string Message() const {
    const char* text = VAKData_GetLastError(handle);
    return text != nullptr ? text : "(null)";
  }
  std::string Line() const {
    const char* line = VAKData_Format(handle);
    return line != nullptr ? line : "(null)";
  }
  // The field texts of the formatted line (this replaces the builder's
  // text): field 1 at index 0. A field holding a TAB reads as two.
  std::vector<std::string> Fields() const {
    std::string line = Line();
    std::vector<std::string> fields;
    if (line.size() < 3 || line.compare(line.size() - 3, 3, "\t\r\n") != 0) return fields;
    line.resize(line.size() - 2);
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    return fields;
  }
  std::string Field(int index) const {
    const std::vector<std::string> fields = Fields();
    return index >= 1 && static_cast<std::size_t>(index) <= fields.size()
               ? fields[static_cast<std::size_t>(index - 1)]
               : "(no field)";
  }

 private:
  VAKData* handle;
};

class Pack {
 public:
  explicit Pack(int code) : handle(Create_VAKDataPack(code)) {}
  ~Pack() { Destroy_VAKDataPack(handle); }
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;

  VAKDataPack* get() const { return handle; }
  int Push(const Builder& record) const { return VAKDataPack_Push(handle, record.get()); }
  std::string Message() const {
    const char* text = VAKDataPack_GetLastError(handle);
    return text != nullptr ? text : "(null)";
  }

 private:
  VAKDataPack* handle;
};

inline std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

}  // namespace yot::test
