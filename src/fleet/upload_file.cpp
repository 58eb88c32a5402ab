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

std::size_t NameStart(const std::string& path) {
#if defined(_WIN32)
  const std::size_t last = path.find_last_of("/\\");
#else
  const std::size_t last = path.rfind('/');
#endif
  return last == std::string::npos ? 0 : last + 1;
}

UploadFile::UploadFile(std::string target, bool keepPartial)
    : target_(std::move(target)), keepPartial_(keepPartial) {
  std::error_code ec;
  const fs::file_status status = fs::status(platform::SystemPathOf(target_), ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    writePath_ = target_;  // a device or a pipe: renaming over it would replace the node
    return;
  }
  const std::string folder = target_.substr(0, NameStart(target_));
  // The temporary file's name holds no byte beyond ASCII (each as '_'): the
  // task opens it through the system's narrow calls, which on Windows know
  // only the ANSI code page, while a device's name may be in any script.
  std::string name = target_.substr(folder.size());
  for (char& c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::random_device{}() ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate =
        folder + "." + name + "." + RandomPart(generator) + kTemporarySuffix;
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
  platform::RemoveFile(writePath_);
}

}  // namespace yot::fleet
