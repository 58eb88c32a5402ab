// Line kinds by the tags of the public category map, and the line reader.
#include "record_lines.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "tool_support.h"
#include "yotsync.h"

namespace yot::cli {
namespace {

// Sorts the lines of data files into kinds by their first word and reads a file line by line. The
// upload and download classifiers each cut out that word by their own rule and share ClassifyWord
// for its meaning. InputFile closes only what it opened, and LineReader just borrows the handle,
// so the file must stay open while lines are read. A returned line points into the reader's
// buffers, which the next call may overwrite.
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr const char* kCannotRead = ": cannot be read: ";
constexpr std::size_t kShownLineBytes = 40;
// Companion and end tags share one order, that of the categories from kLabCategory on: index 1 is
// category 20 in both arrays.
constexpr std::array<std::string_view, 3> kCompanionTags = {"LAS", "RES", "ORS"};
constexpr std::array<std::string_view, 3> kGroupEndTags = {"LAE", "REE", "ORE"};
constexpr std::array<std::string_view, 5> kCommandWords = {"DWL", "UPL", "END", "CLR", "ZUM"};

// The kind of a three-byte word that starts a line.
LineClass ClassifyWord(std::string_view word) {
  for (const std::string_view command : kCommandWords) {
    if (word == command) return {LineKind::kCommand, 0};
  }
  for (std::size_t i = 0; i < kCompanionTags.size(); ++i) {
    if (word == kCompanionTags[i]) {
      return {LineKind::kCompanion, kLabCategory + static_cast<int>(i)};
    }
    if (word == kGroupEndTags[i]) return {LineKind::kGroupEnd, kLabCategory + static_cast<int>(i)};
  }
  if (word.size() == 3) {
    for (int category = 1; category <= kLastCategory; ++category) {
      if (word == TagOfCategory(category)) return {LineKind::kRecord, category};
    }
  }
  return {LineKind::kUnknown, 0};
}

}  // namespace

bool IsGroupCategory(int category) { return category >= kLabCategory && category <= kLastCategory; }

std::string_view CompanionTag(int category) {
  return IsGroupCategory(category) ? kCompanionTags[category - kLabCategory] : "";
}

std::string_view GroupEndTag(int category) {
  return IsGroupCategory(category) ? kGroupEndTags[category - kLabCategory] : "";
}

LineClass ClassifyUploadLine(std::string_view line) {
  const std::size_t firstTab = line.find('\t');
  if (firstTab == std::string_view::npos) return {LineKind::kBlank, 0};
  const LineClass word = ClassifyWord(line.substr(0, firstTab));
  const bool secondField = line.find('\t', firstTab + 1) != std::string_view::npos;
  // Tested before the second field, since an end tag stands alone: "LAE\t" is a group end, while
  // "LAS\t" is unknown and "LAS\t1\t" a companion.
  if (word.kind == LineKind::kGroupEnd) return word;
  if (!secondField) return {LineKind::kUnknown, 0};
  return word;
}

LineClass ClassifyDownloadLine(std::string_view line) {
  if (line.empty()) return {LineKind::kBlank, 0};
  // The length is tested first, so that line[3] exists.
  if (line.size() < 4 || line[3] != '\t') return {LineKind::kUnknown, 0};
  return ClassifyWord(line.substr(0, 3));
}

std::string ShownLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return "'" + std::string(line.substr(0, kShownLineBytes)) +
         (line.size() > kShownLineBytes ? "...'" : "'");
}

InputFile::InputFile(const std::string& path) {
  if (path == "-") {
    file_ = stdin;
    name_ = kStandardInputName;
    return;
  }
  name_ = path;
  RequireFile(path);
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw ToolError(path + kCannotRead + SystemErrorMessage(errno));
  // Stays false for standard input, which the destructor must leave open.
  owned_ = true;
}

InputFile::~InputFile() {
  if (owned_) std::fclose(file_);
}

bool LineReader::Next(std::string_view& line) {
  longLine_.clear();
  for (;;) {
    if (at_ < held_) {
      const char* start = block_.data() + at_;
      const void* lf = std::memchr(start, '\n', held_ - at_);
      if (lf != nullptr) {
        const std::size_t length =
            static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
        at_ += length;
        ++lineNumber_;
        // A line that lies within one block is returned as a view of it, without a copy. Otherwise
        // its last piece joins the pieces kept from earlier blocks.
        if (longLine_.empty()) {
          line = std::string_view(start, length);
        } else {
          longLine_.append(start, length);
          line = longLine_;
        }
        return true;
      }
      // The next read overwrites the block, so the start of an unfinished line is saved first: a
      // line beginning 6 bytes before the block's end puts those 6 bytes here.
      longLine_.append(start, held_ - at_);
      at_ = held_;
    }
    if (atEnd_) {
      // A file that ends with an LF has nothing left over and yields no extra empty line.
      if (longLine_.empty()) return false;
      ++lineNumber_;
      line = longLine_;
      return true;
    }
    block_.resize(kReadBlock);
    held_ = std::fread(block_.data(), 1, block_.size(), file_);
    at_ = 0;
    // fread returns less than asked only at the end or on an error, and ferror tells the two
    // apart.
    if (held_ < block_.size()) {
      if (std::ferror(file_)) throw ToolError(name_ + kCannotRead + SystemErrorMessage(errno));
      atEnd_ = true;
    }
  }
}

}  // namespace yot::cli
