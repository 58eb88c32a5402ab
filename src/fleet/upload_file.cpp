// The upload file's temporary name, its commit and its removal.
#include "fleet/upload_file.h"

#include <chrono>
#include <filesystem>
#include <random>

#include "fleet/fleet_error.h"
#include "platform/file_system.h"

namespace yot::fleet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPartialSuffix = ".partial";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr const char* kCannotWrite = ": cannot be written: ";
constexpr const char* kNoFreeName = "no free temporary file name";
constexpr const char* kPartialKept = ": the incomplete result is kept";
constexpr const char* kPartialNotKept = ": the incomplete result could not be kept: ";
constexpr int kNameAttempts = 100;
constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomPart(std::mt19937& generator) {
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kNameCharacters) - 2);
  std::string part(6, 'x');
  for (char& c : part) c = kNameCharacters[pick(generator)];
  return part;
}

}  // namespace

std::string PartialPathOf(const std::string& target) { return target + kPartialSuffix; }

UploadFile::UploadFile(std::string target, bool keepPartial)
    : target_(std::move(target)), keepPartial_(keepPartial) {
  std::error_code ec;
  const fs::file_status status = fs::status(target_, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    writePath_ = target_;  // a device or a pipe: renaming over it would replace the node
    return;
  }
  const fs::path path(target_);
  const std::string folder = path.parent_path().string();
  const std::string name = path.filename().string();
  std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::random_device{}() ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string file = "." + name + "." + RandomPart(generator) + kTemporarySuffix;
    const std::string candidate = folder.empty() ? file : (path.parent_path() / file).string();
    int error = 0;
    const int created = platform::CreateNewFile(candidate, &error);
    if (created == 1) {
      writePath_ = candidate;
      return;
    }
    if (created < 0) {
      throw FleetError(target_ + kCannotWrite + platform::FileSystemErrorText(error));
    }
  }
  throw FleetError(target_ + kCannotWrite + kNoFreeName);
}

UploadFile::~UploadFile() { Abandon(); }

void UploadFile::Commit() {
  if (finished_) return;
  if (!IsTemporary()) {
    finished_ = true;
    return;
  }
  int error = 0;
  // On the disk before it takes the target's name: after a power cut the
  // target is the whole upload or the file it replaced, never an empty one.
  if (!platform::SyncToDisk(writePath_, &error) ||
      !platform::RenameOver(writePath_, target_, &error)) {
    Abandon();
    throw FleetError(target_ + kCannotWrite + platform::FileSystemErrorText(error));
  }
  finished_ = true;
}

void UploadFile::Abandon() noexcept {
  if (finished_) return;
  finished_ = true;
  if (!IsTemporary()) return;
  std::error_code ec;
  if (keepPartial_) {
    int error = 0;
    try {
      if (platform::RenameOver(writePath_, PartialPathOf(target_), &error)) {
        told_ = PartialPathOf(target_) + kPartialKept;
        return;
      }
      told_ = PartialPathOf(target_) + kPartialNotKept + platform::FileSystemErrorText(error);
    } catch (...) {
      told_.clear();  // no memory for the words: the file is still removed
    }
  }
  fs::remove(writePath_, ec);
}

}  // namespace yot::fleet
