// The exchange with a device as plain functions over bytes and a task: the
// command and end lines, the start of an exchange, download streaming, the
// cutting of received bytes into lines and the rule for each line, and the
// end of a task. Nothing here does network I/O: the agent hands in the bytes
// that arrived and a LineSender for what goes out, and carries out the
// pause and the disconnect that an outcome asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/receive_buffer.h"
#include "sync/task.h"
#include "yotsync.h"

namespace yot::sync {

using ConnectionId = std::uint32_t;

// The most bytes that may stay in a receive buffer after a receive event:
// an unfinished line longer than the protocol's line limit ends the exchange.
inline constexpr int kMaxPendingBytes = YOT_LINE_LIMIT;

// The command line that starts the exchange of a task code; empty for a
// code that has none (no download, upload or clear of a category).
std::string CommandLineFor(int code);

// The end lines that follow the last streamed line of a download of a
// category (1 .. 21).
std::string EndLinesFor(int category);

// The state field is read by host threads while the exchange runs: every
// change is published with release order, so a host that reads state 6
// with acquire order sees everything the exchange wrote before.
void PublishState(Task& task, int state) noexcept;
int StateOf(const Task& task) noexcept;

// What goes out on the task's connection. Send queues bytes and answers
// false when the engine refused them.
class LineSender {
 public:
  virtual bool Send(std::string_view bytes) = 0;

 protected:
  ~LineSender() = default;
};

// What a step of the exchange (its start, a download's send completion, a
// receive) leaves the agent to do with the connection.
enum class StepResult {
  kGoOn,    // the exchange goes on
  kEnded,   // the device ended the exchange: close after the end pause
  kClose,   // close the connection now; the task holds its error
  kBroken,  // the exchange cannot go on: fail the connection
};

// The start of an exchange, once the connection is up: kBroken when the
// task cannot start (an error from creation, or a code without command
// line); the caller then ends the task with EndTask. Otherwise (kGoOn) the
// command line has been handed to the sender, state is 1 and the callback
// has run.
StepResult StartExchange(Task& task, ConnectionId id, LineSender& sender);

// One completed send of a download: streams the next line of the task's
// file, skipping the lines that are no data lines of its category, and the
// end lines after the last one. kClose when the connection must be closed
// (the file had no lines), otherwise kGoOn.
StepResult ContinueDownload(Task& task, ConnectionId id, LineSender& sender);

// Bytes arrived on the task's connection: appends them to the buffer, cuts
// every complete CR LF line and applies its rule (an upload's data lines go
// into the task's file), and removes the lines it handled from the buffer.
// An upload's file is closed, and the close checked, before state 5: a file
// that could not be written whole breaks the exchange with error 7.
// kEnded when the device ended the exchange, kBroken when it broke (the
// task holds the error), otherwise kGoOn.
StepResult ReceiveBytes(ReceiveBuffer& buffer, Task& task, ConnectionId id,
                        const std::uint8_t* data, int length);

// How a received line bears on an exchange, by the task's code and the
// line's code.
enum class LineRule {
  kForeign,         // not of this exchange: the exchange breaks (error 4)
  kSkip,            // an empty line or a command line of the category
  kClearConfirmed,  // "CLR" TAB "END" TAB: the exchange has ended
  kData,            // a data line of the category
  kEnd,             // the end line of the category: the exchange has ended
};
LineRule RuleFor(int taskCode, int lineCode) noexcept;

// The last step of a task on its connection: records the close code (when
// given), closes the task's file (error 7 when an upload's file could not be
// written out whole), publishes state 6, calls the callback, and
// releases the task when it was created with auto-free. Everything it needs
// is read from the task before state 6 is published: a host may release a
// task without auto-free the moment it reads state 6.
void EndTask(Task* task, ConnectionId id, const int* closeError) noexcept;

}  // namespace yot::sync
