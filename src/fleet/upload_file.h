// An upload's file, complete or absent: the device's task writes a
// temporary file of its own beside the target (".NAME.XXXXXX.tmp", each
// byte of NAME beyond ASCII as '_', created exclusively, so two runs on one
// target never share one), which replaces
// the target in one step once that device's exchange finished; an upload
// given up removes it, or with keepPartial keeps it as "TARGET.partial".
// Until then the target keeps its previous content. A target that exists
// and is not a regular file (a device such as /dev/null, a pipe) is written
// in place. One object belongs to one thread.
#pragma once

#include <string>

namespace yot::fleet {

class UploadFile {
 public:
  // Throws FleetError naming the target when no temporary file can be made.
  UploadFile(std::string target, bool keepPartial);
  ~UploadFile();  // Abandon() unless committed
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Makes the written file the target's content; throws FleetError with
  // the system's reason when the rename fails (the temporary file is then
  // given up).
  void Commit();
  // Gives the upload up; without effect after Commit or a first Abandon.
  void Abandon() noexcept;
  // What giving it up left to tell: "TARGET.partial: the incomplete result
  // is kept" (or why it could not be); empty otherwise.
  const std::string& Told() const { return told_; }

  const std::string& Target() const { return target_; }
  // Where the task writes: the temporary file, or the target in place.
  const std::string& WritePath() const { return writePath_; }
  bool IsTemporary() const { return writePath_ != target_; }

 private:
  std::string target_;
  std::string writePath_;
  bool keepPartial_;
  bool finished_ = false;
  std::string told_;
};

// The path of the kept partial result of `target`.
std::string PartialPathOf(const std::string& target);

// Where a path's last name starts (after its last separator: '/', and '\\'
// on Windows); 0 when it has no folder. Split by hand, byte by byte, so a
// UTF-8 path stays UTF-8 on every system.
std::size_t NameStart(const std::string& path);

}  // namespace yot::fleet
