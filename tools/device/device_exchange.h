// The device side of one exchange as a plain state machine over received
// lines: it recognises the command, gathers a download's records into the
// store, clears a category, and says when the device owes its answer. It does
// no I/O; the simulator's connections feed it lines and send what it says.
#pragma once

#include <string>
#include <string_view>

#include "device_store.h"

namespace yot::device {

// What a received line meant to the exchange.
enum class LineEffect {
  kIgnored,  // an empty line, a line before the command, a foreign or
             // unrecognised line, or anything after the answer was due
  kCommand,  // the command line: download, upload or the first clear line
  kData,     // a download's data line of the command's category
  kAnswer,   // the device owes its answer now: a download's end line, the
             // clear's "CLR" TAB "END" TAB, or an upload command
};

class DeviceExchange {
 public:
  explicit DeviceExchange(DeviceStore& store) : store_(store) {}

  // Takes one line (with its CR LF). A download's records go into the store
  // as they complete: a LAB, REP or ORP record at its closing line (or when
  // the next head line or the end line arrives), every other one at once.
  // The clear empties the category when its "CLR" TAB "END" TAB arrives.
  LineEffect OnLine(std::string_view line);

  // The command's code (eDWL_PLU, eUPL_PLU, eCLR_PLU, ...), 0 before one.
  int Command() const noexcept { return command_; }
  int Category() const noexcept { return category_; }
  bool IsUpload() const noexcept;

  // The device's answer line: "END" TAB tag TAB CR LF after a download or an
  // upload's records, "CLR" TAB "END" TAB CR LF after a clear.
  std::string AnswerLine() const;

 private:
  void Keep(int code, std::string_view line);
  void FlushPending();

  DeviceStore& store_;
  int command_ = 0;
  int category_ = 0;
  bool answerDue_ = false;
  std::string pending_;  // an unfinished LAB, REP or ORP record
};

// A data line of some category other than `category`, for a device that
// misbehaves by sending one.
std::string ForeignDataLine(int category);

}  // namespace yot::device
