// Synchronisation tasks: what creation keeps and opens for each kind of code,
// the line count of a download data file, what release writes out, and which
// closed tasks a new attempt may mend.
#include "sync/task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket_options.h"
#include "support/temp_folder.h"
#include "sync/exchange.h"
#include "sync/line_reader.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace yot::test {
namespace {

using sync::CountLines;
using sync::CreateTask;
using sync::DestroyTask;
using sync::KindOfCode;
using sync::ReadLine;
using sync::Task;
using sync::TaskKind;

namespace fs = std::filesystem;

// Checks tasks at the level of creation, file access and release; no test here starts an exchange.
// Tasks come from CreateTask, mostly through Make, and the tests then read the public fields and
// the task's open file. TaskPtr hands each task to DestroyTask at the end of its scope, which
// matters because release also writes out uploaded data. The retry test instead fills in the
// outcome of an exchange by hand and asks CanRetry for its verdict.
struct TaskDeleter {
  void operator()(Task* task) const { DestroyTask(task); }
};
using TaskPtr = std::unique_ptr<Task, TaskDeleter>;

// Fills in loopback, user value 0, no callback and no autoFree, so a test varies only code and
// path. A file that cannot be opened still gives a task, with the reason in its error field; null
// is kept for refused arguments.
TaskPtr Make(int code, const std::string& path, unsigned short port = 1000) {
  return TaskPtr(CreateTask(code, path.c_str(), "127.0.0.1", port, 0, nullptr, false));
}

// Only its address matters: the creation test compares it with the stored callback.
void YOT_CALL NoCallback(unsigned int, int, YOTTask*, const char*, int) {}

TEST(Task, CreationKeepsItsArgumentsAndRefusesMissingOnes) {
  TempFolder folder;
  const std::string content = "PLU\t1\t\r\n";
  const std::string path = folder.Write("plu.txt", content);
  // Code 0 gives no task at all, even with a good path and address, whereas codes such as 30 or 45
  // give a task that carries YOT_TASK_ERROR_NO_COMMAND.
  EXPECT_EQ(CreateTask(0, path.c_str(), "127.0.0.1", 1, 0, nullptr, false), nullptr);
  EXPECT_EQ(CreateTask(2, nullptr, "127.0.0.1", 1, 0, nullptr, false), nullptr);
  EXPECT_EQ(CreateTask(2, path.c_str(), nullptr, 1, 0, nullptr, false), nullptr);
  // Releasing null must do nothing; the check is simply that the test survives the call.
  DestroyTask(nullptr);

  std::string address = "192.0.2.7";
  // Port and user value both have their top bit set, so a detour through a signed type of the same
  // width would show up as a changed value below.
  TaskPtr task(CreateTask(2, path.c_str(), address.c_str(), 0xBEEF, 0xCAFEF00D, NoCallback, true));
  ASSERT_NE(task, nullptr);
  // Reads through the public YOTTask base, the view a callback is given, rather than through Task
  // itself.
  const YOTTask& pub = *task;
  EXPECT_EQ(pub.code, 2);
  EXPECT_EQ(pub.total, 1);
  EXPECT_EQ(pub.count, 0);
  EXPECT_EQ(pub.state, YOT_TASK_CREATED);
  EXPECT_EQ(pub.error, YOT_TASK_ERROR_NONE);
  EXPECT_EQ(pub.closeError, 0);
  EXPECT_EQ(pub.port, 0xBEEFu);
  EXPECT_EQ(pub.connectionId, 0u);
  EXPECT_EQ(pub.userValue, 0xCAFEF00Du);
  EXPECT_TRUE(pub.autoFree);
  EXPECT_EQ(pub.callback, &NoCallback);
  address[0] = 'X';  // the task holds copies, not the caller's texts
  EXPECT_STREQ(pub.address, "192.0.2.7");
  EXPECT_STREQ(pub.filePath, path.c_str());
  // The caller's path is not altered as the address was, so equal text alone would also pass for a
  // borrowed pointer; the differing pointers prove the copy.
  EXPECT_NE(pub.filePath, path.c_str());
  EXPECT_TRUE(task->file.IsOpen());
}

TEST(Task, DownloadCountsLinesAsTheStreamWillReadThem) {
  struct Case {
    const char* name;
    std::string bytes;
    int lines;
  };
  // Only a line feed ends a line, and leftover bytes count as one more: "a\rb\r" has no line feed
  // and is 1 line, while "a\0b\r\nc" is "a\0b" and "c", so 2. The NUL row passes its length of 6,
  // since the text would otherwise stop at the NUL. With kDownloadFileBufferSize - 1 fillers, the
  // CR is the last byte of one buffer and the LF the first of the next.
  const Case cases[] = {
      {"no final line end", "PLU\t1\t\r\nPLU\t2\t\r\nPLU\t3\t", 3},
      {"CR LF lines", "PLU\t1\t\r\nPLU\t2\t\r\nPLU\t3\t\r\n", 3},
      {"empty", "", 0},
      {"CR LF only", "\r\n", 1},
      {"LF lines", "a\nb\n", 2},
      {"empty lines", "\r\n\r\n\n", 3},
      {"0x1A byte", std::string("PLU\t\x1A\t\r\nPLU\t2\t\r\n"), 2},
      {"0x1A alone", std::string("\x1A"), 1},
      {"NUL byte", std::string("a\0b\r\nc", 6), 2},
      {"lone CR", "a\rb\r", 1},
      // The task's file reads through a buffer of kDownloadFileBufferSize
      // bytes: lines longer than it, and a CR LF split by its edge.
      {"a line longer than the read buffer",
       std::string(sync::kDownloadFileBufferSize + 100, 'x') + "\r\ny", 2},
      {"CR LF across the read buffer's edge",
       std::string(sync::kDownloadFileBufferSize - 1, 'x') + "\r\nz\r\n", 2},
      {"LF right after the read buffer's edge",
       std::string(sync::kDownloadFileBufferSize, 'x') + "\nz", 2},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write("data.txt", c.bytes);
    EXPECT_EQ(CountLines(path.c_str()), c.lines);
    TaskPtr task = Make(eDWL_PLU, path);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->total, c.lines);
    EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
    // The task's own file yields exactly total lines, each as the line
    // rule reads it from a stream of the same bytes, then none.
    std::istringstream same(c.bytes);
    std::string line;
    std::string expected;
    int read = 0;
    while (task->file.ReadLine(line)) {
      ++read;
      // Stops the test if the task's file yields a line the stream lacks, as the comparison would
      // then use a stale text.
      ASSERT_TRUE(ReadLine(same, expected));
      EXPECT_EQ(line, expected) << "line " << read;
    }
    EXPECT_EQ(read, c.lines);
    // The stream must be used up too, otherwise the task's file ended early.
    EXPECT_FALSE(ReadLine(same, expected));
    EXPECT_FALSE(task->file.ReadLine(line));
    EXPECT_TRUE(line.empty()) << "an exhausted file yields an empty line";
  }
  // -1 keeps a missing file apart from an empty one, which counts 0.
  EXPECT_EQ(CountLines(folder.File("missing.txt").c_str()), -1);
}

TEST(LineReader, LineEndsAreLineFeedsWithAnOptionalCr) {
  // The literal is split after \x1A because b is a hex digit and would be taken into the escape.
  // The explicit 14 is the full byte count.
  std::istringstream in(
      std::string("a\x1A"
                  "b\r\nc\rd\n\r\n\r\re",
                  14));
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(in, line)) lines.push_back(line);
  // One CR directly before a line feed is dropped. Those in "c\rd" stay, and so do both in the
  // last piece, which has no line feed after it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a\x1A"
                                             "b",
                                             "c\rd", "", "\r\re"}));
}

// The steps share two paths, so their order counts: the codes that read existing.txt must run
// before the upload empties it, and missing.txt must stay absent to the end.
TEST(Task, FileModesByKindOfCode) {
  TempFolder folder;
  const std::string content = "PLU\t1\t\r\nPLU\t2\t\r\n";
  const std::string existing = folder.Write("existing.txt", content);
  const std::string missing = folder.File("missing.txt");
  // The parent folders do not exist either, so opening for writing fails as well.
  const std::string noFolder = folder.File("no/such/folder/file.txt");

  // A download whose file is missing.
  TaskPtr download = Make(eDWL_PLU, missing);
  EXPECT_EQ(download->error, YOT_TASK_ERROR_FILE_NOT_OPEN);
  EXPECT_EQ(download->total, 0);
  EXPECT_FALSE(download->file.IsOpen());

  // Codes below 30 that are no command still open and count; the exchange
  // refuses them later.
  for (const int code : {25, -1}) {
    TaskPtr task = Make(code, existing);
    EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE) << code;
    EXPECT_EQ(task->total, 2) << code;
    EXPECT_TRUE(task->file.IsOpen()) << code;
  }

  // An upload empties its file at once, even if it never connects.
  TaskPtr upload = Make(eUPL_PLU, existing);
  EXPECT_EQ(upload->error, YOT_TASK_ERROR_NONE);
  // Emptied, not deleted; the size is read while the upload task still lives, so release cannot be
  // what emptied it.
  EXPECT_TRUE(fs::exists(existing));
  EXPECT_EQ(fs::file_size(existing), 0u);
  // The temporary task lives until the end of the full expression, so its error is read before
  // release.
  EXPECT_EQ(Make(eUPL_PLU, noFolder)->error, YOT_TASK_ERROR_FILE_NOT_OPEN);

  // A clear opens nothing.
  TaskPtr clear = Make(eCLR_PLU, missing);
  EXPECT_EQ(clear->error, YOT_TASK_ERROR_NONE);
  EXPECT_FALSE(clear->file.IsOpen());
  EXPECT_FALSE(fs::exists(missing));

  // Codes that are no command open nothing.
  for (const int code : {30, 45, 60, 82, 90, 112, 240}) {
    TaskPtr task = Make(code, missing);
    EXPECT_EQ(task->error, YOT_TASK_ERROR_NO_COMMAND) << code;
    EXPECT_EQ(task->total, 0) << code;
    EXPECT_FALSE(task->file.IsOpen()) << code;
  }
  // Had one of these codes been treated as an upload, the file would now exist.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(KindOfCode(eDWL_ORP), TaskKind::kDownload);
  EXPECT_EQ(KindOfCode(eUPL_INF), TaskKind::kUpload);
  EXPECT_EQ(KindOfCode(eUPL_ORP), TaskKind::kUpload);
  EXPECT_EQ(KindOfCode(eCLR_INF), TaskKind::kClear);
  EXPECT_EQ(KindOfCode(eCLR_ORP), TaskKind::kClear);
}

TEST(Task, ReleaseWritesOutEveryUploadedLine) {
  TempFolder folder;
  const std::string path = folder.File("upload.txt");
  // A raw pointer, because release is the step under test and must happen before the file is read
  // back.
  Task* task = CreateTask(eUPL_PLU, path.c_str(), "127.0.0.1", 1, 0, nullptr, false);
  ASSERT_NE(task, nullptr);
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    const std::string line = "PLU\t" + std::to_string(i) + "\t\r\n";
    // Success here does not promise that the bytes are in the file yet; the 4890 bytes in all are
    // compared only after DestroyTask.
    ASSERT_TRUE(task->file.Write(line.data(), line.size()));
    expected += line;
  }
  DestroyTask(task);
  EXPECT_EQ(ReadBytes(path), expected);
}

// Every combination of error, close code and end that decides the answer,
// with the platform's own codes, those a loopback exchange cannot make (a
// timed-out connect, an unreachable host or network) included.
TEST(Task, ANewAttemptMayMendOnlyAPassingFailureOfTheNetworkOrTheDevice) {
#if defined(_WIN32)
  // closeError holds the platform's own codes. Windows also has errno constants with similar names
  // but other values, so the two branches cannot share them.
  const int refused = WSAECONNREFUSED, timedOut = WSAETIMEDOUT, reset = WSAECONNRESET,
            aborted = WSAECONNABORTED, hostUnreachable = WSAEHOSTUNREACH,
            netUnreachable = WSAENETUNREACH, netDown = WSAENETDOWN;
#else
  const int refused = ECONNREFUSED, timedOut = ETIMEDOUT, reset = ECONNRESET,
            aborted = ECONNABORTED, hostUnreachable = EHOSTUNREACH, netUnreachable = ENETUNREACH,
            netDown = ENETDOWN;
#endif
  // The defaults describe a closed task without error or end that may not be retried, so short
  // rows expect a refusal and each permitted retry is spelled out.
  struct Case {
    const char* name;
    int closeError;
    int error = YOT_TASK_ERROR_NONE;
    bool endReceived = false;
    int state = YOT_TASK_CLOSED;
    bool retry = false;
  };
  // A retry needs a closed task, no end received, a passing network code, and an error of none or
  // send refused. Refusing rows often pair their reason with a code that would otherwise pass: a
  // foreign line with reset is refused for its error alone, and send refused passes with reset but
  // not with 0.
  const std::vector<Case> cases = {
    {"refused connect", refused, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"timed-out connect or dead link", timedOut, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"reset", reset, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"aborted", aborted, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
#if !defined(_WIN32)
    {"broken pipe", EPIPE, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
#endif
    {"host unreachable", hostUnreachable, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"network unreachable", netUnreachable, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"network down", netDown, YOT_TASK_ERROR_NONE, false, YOT_TASK_CLOSED, true},
    {"send refused on a reset link", reset, YOT_TASK_ERROR_SEND_REFUSED, false, YOT_TASK_CLOSED,
     true},
    {"finished", 0, YOT_TASK_ERROR_NONE, true},
    {"finished, then reset", reset, YOT_TASK_ERROR_NONE, true},
    {"orderly close before the end", 0},
    {"ended by the library", platform::kErrorCancelled},
    {"host not found", platform::ErrorHostNotFound()},
    {"file did not open", refused, YOT_TASK_ERROR_FILE_NOT_OPEN},
    {"no command", refused, YOT_TASK_ERROR_NO_COMMAND},
    {"send refused, orderly close", 0, YOT_TASK_ERROR_SEND_REFUSED},
    {"line of another exchange", reset, YOT_TASK_ERROR_FOREIGN_LINE},
    {"overflow", reset, YOT_TASK_ERROR_LINE_TOO_LONG},
    {"empty data file", refused, YOT_TASK_ERROR_EMPTY_FILE},
    {"upload file not written", reset, YOT_TASK_ERROR_UPLOAD_WRITE},
    {"not closed yet", reset, YOT_TASK_ERROR_NONE, false, YOT_TASK_RECEIVING},
  };
  for (const Case& c : cases) {
    // A clear opens no file, so the empty path causes no error and the row's values alone decide.
    TaskPtr task = Make(eCLR_PLU, "");
    ASSERT_NE(task, nullptr);
    task->closeError = c.closeError;
    task->error = c.error;
    task->endReceived = c.endReceived;
    // State is set last, once the other fields are in place. The final row publishes
    // YOT_TASK_RECEIVING and must be refused although its reset would pass on a closed task.
    PublishState(*task, c.state);
    EXPECT_EQ(CanRetry(*task), c.retry) << c.name;
  }
}

}  // namespace
}  // namespace yot::test
