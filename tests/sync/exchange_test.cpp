// The exchange's protocol functions without a network: the command and end
// lines, download streaming against a recording sender, and received bytes
// fed straight into the receive logic with real task files.
#include "sync/exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/exchange_fixture.h"
#include "sync/receive_buffer.h"
#include "sync/task.h"

namespace yot::test {
namespace {

using sync::CommandLineFor;
using sync::ConnectionId;
using sync::ContinueDownload;
using sync::CreateTask;
using sync::DestroyTask;
using sync::EndLinesFor;
using sync::EndTask;
using sync::kMaxPendingBytes;
using sync::LineRule;
using sync::LineSender;
using sync::ReceiveBuffer;
using sync::ReceiveBufferPool;
using sync::RuleFor;
using sync::StartExchange;
using sync::StepResult;
using sync::Task;

// Connection id that the protocol steps in these tests receive; the first download test also
// checks that the callbacks carry it. The pool tests at the end use ids of their own.
constexpr ConnectionId kId = 7;

// Releases a task through DestroyTask, the counterpart of CreateTask, instead of plain delete.
// unique_ptr skips the deleter for a null pointer, so a task already let go with reset() is not
// destroyed a second time.
struct TaskDeleter {
  void operator()(Task* task) const { DestroyTask(task); }
};
using TaskPtr = std::unique_ptr<Task, TaskDeleter>;

// The recorder travels as the task's user value and takes its callbacks, so it has to outlive the
// task: tests declare it first, and locals are destroyed in reverse order.
TaskPtr MakeTask(int code, const std::string& path, const Recorder& recorder) {
  // The last argument turns auto-free off because TaskPtr owns the task. With it on, EndTask would
  // release the task and the unique_ptr would then destroy it again.
  return TaskPtr(CreateTask(code, path.c_str(), "127.0.0.1", 1, recorder.UserValue(),
                            &Recorder::Callback, false));
}

// Records what an exchange hands to the engine; refuses from the n-th send on.
class SentLines final : public LineSender {
 public:
  bool Send(std::string_view bytes) override {
    // The size before the append is the index of this send: with refuseFrom = 1 the command (index
    // 0) passes and the first data line is refused. The test for >= 0 comes first because a size
    // is greater than -1 even when nothing was sent, so the default would otherwise refuse
    // everything.
    if (refuseFrom >= 0 && static_cast<int>(sent.size()) >= refuseFrom) return false;
    // Copies the bytes, since the view may point into storage that is gone once Send returns.
    // emplace_back is needed: the string constructor that takes a string_view is explicit.
    sent.emplace_back(bytes);
    return true;
  }
  // One entry per accepted Send call, not per line: the end lines of a PLU download go out
  // together and make one entry. A refused send leaves no entry.
  std::vector<std::string> sent;
  int refuseFrom = -1;
};

// The pointer is valid only while the string lives. A temporary, as in Append(Bytes("abc"), 3),
// ends with its statement, so the receiver must copy the bytes during the call.
const std::uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// A task of `code` on `path` with its receive buffer, set up as the agent
// holds them while bytes arrive on connection kId.
struct Receiving {
  // Members are initialized in the order they are declared, whatever this list says. The recorder
  // stands before the task because MakeTask needs it already built; on destruction the task goes
  // first, while its recorder still exists.
  Receiving(int code, const std::string& path) : task(MakeTask(code, path, recorder)) {}
  // Plays one receive event. Repeated calls share the buffer, so a line cut between two calls is
  // completed by the second one.
  StepResult Feed(const std::string& bytes) {
    return ReceiveBytes(buffer, *task, kId, Bytes(bytes), static_cast<int>(bytes.size()));
  }
  Recorder recorder;
  TaskPtr task;
  ReceiveBufferPool pool;
  // Refers to a buffer that the pool handed out, so the pool must be declared above it: the
  // initializer already calls Prepare and Take on it.
  ReceiveBuffer& buffer = TakeBuffer(pool);

 private:
  // The pool's slot table as the agent prepares it at its start.
  static ReceiveBuffer& TakeBuffer(ReceiveBufferPool& pool) {
    pool.Prepare(16);
    return *pool.Take(kId);
  }
};

// ---- lines sent --------------------------------------------------------------

TEST(CommandLines, ExactBytesForEveryCommand) {
  struct Case {
    int code;
    std::string line;
  };
  const Case cases[] = {
      {eDWL_PLU, "\r\nDWL\tPLU\t\r\n"},
      {eUPL_PLU, "\r\nUPL\tPLU\t\r\n"},
      {eDWL_ORP, "\r\nDWL\tORP\t\r\n"},
      {eUPL_INF, "\r\nUPL\tINF\t\r\n"},
      {eCLR_PLU, "\r\nCLR\tPLU\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_PWT, "\r\nCLR\tPWT\t\r\nCLR\tEND\t\r\n\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_INF, "\r\nCLR\tINF\t\r\nCLR\tEND\t\r\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_LAB, "\r\nCLR\tLAB\t\r\nCLR\tEND\t\r\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_REP, "\r\nCLR\tREP\t\r\nCLR\tEND\t\r\n\r\nXXX\tCLR\t\r\n"},
      {eCLR_ORP, "\r\nCLR\tORP\t\r\nCLR\tEND\t\r\n\r\nXXX\tCLR\t\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineFor(c.code), c.line) << c.code;
  // Checks lengths over all 21 categories where the table above samples exact bytes. A download or
  // upload command is 2 + 3 + 1 + 3 + 1 + 2 = 12 bytes. A clear adds the 10-byte CLR END line and
  // the 12-byte XXX CLR line with its leading CR LF, giving 34; categories 2 to 18 carry one more
  // LF between them, giving 35.
  for (int category = 1; category <= 21; ++category) {
    const bool short_clear = category == 1 || category >= 19;
    EXPECT_EQ(CommandLineFor(eDWL_NIL + category).size(), 12u);
    EXPECT_EQ(CommandLineFor(eUPL_NIL + category).size(), 12u);
    EXPECT_EQ(CommandLineFor(eCLR_NIL + category).size(), short_clear ? 34u : 35u) << category;
  }
  // Codes without a command, zero and negative ones included, yield an empty line. StartExchange
  // reports such codes as YOT_TASK_ERROR_NO_COMMAND, as the start test below shows for 25 and -1.
  for (int code : {0, 22, 25, 29, 30, 51, 60, 82, 90, 112, 122, 152, 240, -1, -28}) {
    EXPECT_EQ(CommandLineFor(code), "") << code;
  }
}

// The INF end is a single 10-byte line. For PLU and LAB the XXX line follows in the same string,
// behind an empty line, so one send carries both.
TEST(EndLines, InfEndsAloneOthersWithTheTerminator) {
  EXPECT_EQ(EndLinesFor(eDWL_INF), "END\tINF\t\r\n");
  EXPECT_EQ(EndLinesFor(eDWL_PLU), "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
  EXPECT_EQ(EndLinesFor(eDWL_LAB), "END\tLAB\t\r\n\r\nXXX\tLAB\t\r\n");
}

// ---- download streaming --------------------------------------------------------

TEST(Download, OneDataLinePerCompletionSkippedLinesReportedAndLeftOutOfTotal) {
  TempFolder folder;
  Recorder recorder;
  const std::string plu1 = RecordLine("PLU", 1), tmt = RecordLine("TMT", 5),
                    plu2 = RecordLine("PLU", 2);
  // The file's own lines end in LF alone or CR LF: both stream with CR LF.
  const std::string file = plu1 + tmt.substr(0, tmt.size() - 2) + "\n" + plu2;
  TaskPtr task = MakeTask(eDWL_PLU, folder.Write("plu.txt", file), recorder);
  // Creating the task already counts the file's lines, the foreign TMT line included. Streaming
  // later lowers this total by one for a line it skips, so it ends at 2.
  ASSERT_EQ(task->total, 3);
  SentLines sender;

  ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
  EXPECT_EQ(sender.sent, std::vector<std::string>{"\r\nDWL\tPLU\t\r\n"});
  EXPECT_EQ(ContinueDownload(*task, kId, sender),
            StepResult::kGoOn);  // the command line's completion
  ASSERT_EQ(sender.sent.size(), 2u) << "one data line in flight";
  EXPECT_EQ(sender.sent[1], plu1);
  EXPECT_EQ(ContinueDownload(*task, kId, sender),
            StepResult::kGoOn);  // plu1's: skips TMT, sends plu2 and the end
  ASSERT_EQ(sender.sent.size(), 4u);
  EXPECT_EQ(sender.sent[2], plu2);
  EXPECT_EQ(sender.sent[3], "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
  // These two stand for the completions of plu2 and of the end lines. Since data lines were sent,
  // the step keeps the connection open and leaves the ending to the device's answer, unlike the
  // blank-file test below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ContinueDownload(*task, kId, sender), StepResult::kGoOn);
  EXPECT_EQ(sender.sent.size(), 4u) << "later completions send nothing";

  const std::vector<Call> calls = recorder.Calls();
  // Five callbacks for four sends: the skipped TMT line has a callback but no send. The ASSERT
  // also guards the indexing into calls below.
  ASSERT_EQ(recorder.States(),
            (std::vector<int>{YOT_TASK_COMMAND_SENT, YOT_TASK_STREAMING, YOT_TASK_STREAMING,
                              YOT_TASK_STREAMING, YOT_TASK_END_SENT}));
  EXPECT_FALSE(calls[0].line.has_value());
  EXPECT_EQ(calls[1].line, plu1);
  EXPECT_EQ(calls[1].length, static_cast<int>(plu1.size()));
  // The file holds this line with a bare LF, yet the callback gets it with CR LF, the same form a
  // streamed line has.
  EXPECT_EQ(calls[2].line, tmt);
  EXPECT_EQ(calls[2].error, YOT_TASK_ERROR_FOREIGN_LINE)
      << "a skipped line is reported with error 4";
  EXPECT_EQ(calls[2].total, 2);
  EXPECT_EQ(calls[3].line, plu2);
  // The foreign-line error belongs to the one callback that reports the skip. It is gone by the
  // next line and does not remain on the finished task, so a skip does not make the download a
  // failure.
  EXPECT_EQ(calls[3].error, YOT_TASK_ERROR_NONE);
  EXPECT_FALSE(calls[4].line.has_value());
  for (const Call& call : calls) EXPECT_EQ(call.id, kId);
  EXPECT_EQ(task->count, 2);
  EXPECT_EQ(task->total, 2);
  EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
  EXPECT_EQ(task->state, YOT_TASK_END_SENT);
}

// Matching goes by the line's leading word and is case-sensitive. The LAB file has eight lines, of
// which LAB, LAS, LAS and LAE are streamed; PLU, the blank line, RES and the file's own END line
// are dropped. The END line that goes out is generated, not copied from the file.
TEST(Download, EachCategoryStreamsItsOwnDataLinesOnly) {
  struct Case {
    int code;
    std::string file;
    std::vector<std::string> streamed;  // data lines, then the end lines
  };
  const std::string lab = "LAB\t1\t\r\n", las = "LAS\t1\t2\t\r\n", lae = "LAE\t1\t\r\n";
  const std::string ros = "RES\t1\t\r\n", plu = RecordLine("PLU", 3);
  const std::vector<Case> cases = {
      {eDWL_INF, "INF\t1\t\r\n", {"INF\t1\t\r\n", "END\tINF\t\r\n"}},
      {eDWL_LAB,
       lab + las + plu + las + "\r\n" + lae + ros + "END\tLAB\t\r\n",
       {lab, las, las, lae, "END\tLAB\t\r\n\r\nXXX\tLAB\t\r\n"}},
      {eDWL_PLU, "ACK\tPLU\t\r\nplu\t1\t\r\n" + plu, {plu, "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    Recorder recorder;
    TaskPtr task = MakeTask(c.code, folder.Write("data.txt", c.file), recorder);
    SentLines sender;
    ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
    // Twenty completions are more than the longest case needs: four data lines take four, and the
    // surplus must not send anything more.
    for (int completion = 0; completion < 20; ++completion) ContinueDownload(*task, kId, sender);
    ASSERT_FALSE(sender.sent.empty());
    // The first send is the command line, which the tables leave out. The ASSERT above keeps
    // begin() + 1 from stepping past the end of an empty vector.
    const std::vector<std::string> streamed(sender.sent.begin() + 1, sender.sent.end());
    EXPECT_EQ(streamed, c.streamed) << c.code;
    // The expected list has one entry for the end lines besides the data lines, hence the minus
    // one: 5 - 1 = 4 for LAB.
    EXPECT_EQ(task->count, static_cast<int>(c.streamed.size()) - 1);
    EXPECT_EQ(task->total, task->count);
    EXPECT_EQ(task->state, YOT_TASK_END_SENT);
  }
}

TEST(Download, AFileOfOnlyCrLfEndsAtOnceThenClosesWithError6) {
  TempFolder folder;
  Recorder recorder;
  TaskPtr task = MakeTask(eDWL_PLU, folder.Write("blank.txt", "\r\n"), recorder);
  // A lone CR LF counts as a line, so the file is not empty when the task is created. That is why
  // this exchange still sends its end lines, where the zero-byte file in the next test sends none.
  ASSERT_EQ(task->total, 1);
  SentLines sender;
  ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
  EXPECT_EQ(ContinueDownload(*task, kId, sender), StepResult::kGoOn);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[1], "END\tPLU\t\r\n\r\nXXX\tPLU\t\r\n");
  EXPECT_EQ(task->total, 0);
  EXPECT_EQ(task->state, YOT_TASK_END_SENT);
  const std::vector<Call> calls = recorder.Calls();
  // The three callbacks are the command, the skipped blank line and the end lines. Error 4 shows
  // in the second callback, while the task itself stays without error until the close below.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].line, "\r\n");
  EXPECT_EQ(calls[1].length, 2);
  EXPECT_EQ(calls[1].error, YOT_TASK_ERROR_FOREIGN_LINE);
  EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE);
  EXPECT_EQ(ContinueDownload(*task, kId, sender), StepResult::kClose)
      << "the end lines' completion closes";
  EXPECT_EQ(task->error, YOT_TASK_ERROR_EMPTY_FILE);
}

TEST(Download, AnEmptyFileClosesAtTheFirstCompletionWithoutEndLines) {
  TempFolder folder;
  Recorder recorder;
  TaskPtr task = MakeTask(eDWL_PLU, folder.Write("empty.txt", ""), recorder);
  SentLines sender;
  ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
  EXPECT_EQ(ContinueDownload(*task, kId, sender), StepResult::kClose);
  EXPECT_EQ(task->error, YOT_TASK_ERROR_EMPTY_FILE);
  EXPECT_EQ(sender.sent.size(), 1u);
  // Only the command was reported. The step returns kClose without a callback of its own; the
  // closed state is published by EndTask, which this test does not call.
  EXPECT_EQ(recorder.States(), std::vector<int>{1});
}

TEST(Download, ARefusedSendStopsStreamingWithError3) {
  TempFolder folder;
  const std::string lines = RecordLine("PLU", 1) + RecordLine("PLU", 2);
  // The value is the number of sends accepted before the refusal. With 1, only the command goes
  // out; with 3, the command and both data lines do.
  for (int refuseFrom : {1, 3}) {  // the first data line; the end lines
    Recorder recorder;
    TaskPtr task = MakeTask(eDWL_PLU, folder.Write("plu.txt", lines), recorder);
    SentLines sender;
    sender.refuseFrom = refuseFrom;
    ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
    // A refused send has no completion: the completions that follow are
    // those of the sends before it.
    for (int completion = 0; completion < refuseFrom; ++completion) {
      ContinueDownload(*task, kId, sender);
    }
    EXPECT_EQ(task->error, YOT_TASK_ERROR_SEND_REFUSED);
    EXPECT_EQ(task->count, refuseFrom - 1);
    EXPECT_EQ(recorder.CountOf(YOT_TASK_END_SENT), 0);
    // The state is already streaming when the first data line is refused, and a refused end send
    // does not move it on. A host polling the task therefore does not see an end that was not
    // sent.
    EXPECT_EQ(task->state, YOT_TASK_STREAMING);
  }
}

// Send completions arrive for these tasks too, so ContinueDownload must accept them as a harmless
// step: it goes on, and the command stays the sole send.
TEST(Download, UploadAndClearSendNothingAfterTheirCommand) {
  TempFolder folder;
  for (int code : {eUPL_PLU, eCLR_PLU}) {
    Recorder recorder;
    TaskPtr task = MakeTask(code, folder.File("file.txt"), recorder);
    SentLines sender;
    ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
    EXPECT_EQ(ContinueDownload(*task, kId, sender), StepResult::kGoOn);
    EXPECT_EQ(sender.sent.size(), 1u);
  }
}

TEST(Start, TasksThatCannotStartAreRefused) {
  TempFolder folder;
  const std::string data = folder.Write("data.txt", RecordLine("PLU", 1));
  struct Case {
    int code;
    std::string path;
    int error;
  };
  // The file exists in the three cases with a bad code, so their error can come only from the
  // code; the missing file is paired with a valid code.
  const Case cases[] = {{25, data, YOT_TASK_ERROR_NO_COMMAND},
                        {-1, data, YOT_TASK_ERROR_NO_COMMAND},
                        {eDWL_PLU, folder.File("missing.txt"), YOT_TASK_ERROR_FILE_NOT_OPEN},
                        {45, data, YOT_TASK_ERROR_NO_COMMAND}};
  for (const Case& c : cases) {
    Recorder recorder;
    TaskPtr task = MakeTask(c.code, c.path, recorder);
    SentLines sender;
    EXPECT_EQ(StartExchange(*task, kId, sender), StepResult::kBroken) << c.code;
    EXPECT_EQ(task->error, c.error) << c.code;
    // A refused start leaves no trace outside the task: the reason is in its error field, with no
    // bytes sent and no callback made.
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(recorder.Calls().empty());
  }
}

// ---- the end of a task -------------------------------------------------------------

TEST(EndTask, PublishesClosedBeforeTheLastCallbackAndReleasesAutoFreeTasks) {
  TempFolder folder;
  Recorder recorder;
  int stateSeen = -1;
  // Reads the state from inside the callback, as a host polling the task would. Were the state
  // published after the callback, this would catch the older value.
  recorder.onCall = [&](const Call&, YOTTask* task) { stateSeen = PolledState(task); };
  TaskPtr kept = MakeTask(eCLR_PLU, folder.File("x"), recorder);
  const int code = 10054;
  EndTask(kept.get(), kId, &code);
  EXPECT_EQ(kept->state, YOT_TASK_CLOSED);
  EXPECT_EQ(kept->closeError, code);
  EXPECT_EQ(stateSeen, YOT_TASK_CLOSED);

  // An auto-free task is released after its callback (the sanitizer build
  // reports a leak or a use after release).
  Task* freed = CreateTask(eCLR_PLU, folder.File("x").c_str(), "127.0.0.1", 1, recorder.UserValue(),
                           &Recorder::Callback, true);
  // The task is gone when this returns, so the checks below look at the recorder and not at the
  // task. The null pointer means there is no close code to pass on.
  EndTask(freed, kId, nullptr);
  // One closed callback from each task, which shows that the auto-free task was reported before
  // its release.
  EXPECT_EQ(recorder.States(), (std::vector<int>{YOT_TASK_CLOSED, YOT_TASK_CLOSED}));
}

// ---- receiving -------------------------------------------------------------------

TEST(LineRules, ByTaskCodeAndLineCode) {
  // The rule depends on both codes, not on the line alone: END ZUM is skipped in an INF upload but
  // foreign in a PLU upload, and CLR END confirms whatever the task is. Multi-line categories
  // accept their inner lines, so LAS and LAE are data for LAB while RES is not.
  struct Case {
    int task;
    int line;
    LineRule rule;
  };
  const Case cases[] = {
      {eUPL_PLU, eDWL_ERR, LineRule::kForeign},
      {eUPL_PLU, 0, LineRule::kSkip},
      {eUPL_PLU, eDAT_PLU, LineRule::kData},
      {eUPL_PLU, eEND_PLU, LineRule::kEnd},
      {eUPL_PLU, eUPL_PLU, LineRule::kSkip},
      {eUPL_PLU, eDWL_PLU, LineRule::kSkip},
      {eUPL_PLU, eCLR_END, LineRule::kClearConfirmed},
      {eDWL_PLU, eCLR_END, LineRule::kClearConfirmed},
      {eUPL_PLU, eDAT_TMT, LineRule::kForeign},
      {eUPL_PLU, eEND_TMT, LineRule::kForeign},
      {eUPL_PLU, eUPL_END, LineRule::kForeign},
      {eUPL_PLU, eEND_ZUM, LineRule::kForeign},
      {eUPL_PLU, eZUM_VER, LineRule::kForeign},
      {eUPL_INF, eEND_ZUM, LineRule::kSkip},
      {eUPL_INF, eZUM_VER, LineRule::kForeign},
      {eUPL_INF, eEND_INF, LineRule::kEnd},
      {eUPL_LAB, eDAT_LAB, LineRule::kData},
      {eUPL_LAB, eDAT_LAS, LineRule::kData},
      {eUPL_LAB, eDAT_LAE, LineRule::kData},
      {eUPL_LAB, eDAT_RES, LineRule::kForeign},
      {eCLR_REP, eDAT_REE, LineRule::kData},
      {eCLR_PLU, eCLR_PLU, LineRule::kSkip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleFor(c.task, c.line), c.rule) << c.task << " / " << c.line;
  }
}

TEST(Receive, UploadLinesLandInTheFileWhereverTheBytesAreCut) {
  const std::string plu1 = RecordLine("PLU", 1), plu2 = RecordLine("PLU", 2);
  const std::string end = "END\tPLU\t\r\n";
  // An echoed command (an empty line and the upload command, both skipped),
  // a lone CR LF, two records and the end line; bytes after it stay queued.
  const std::string lines = "\r\nUPL\tPLU\t\r\n" + plu1 + "\r\n" + plu2 + end;
  // Has no LF, so it is not a complete line. It shows that the receive logic stops right behind
  // the end line instead of emptying the queue.
  const std::string tail = "after\r";
  TempFolder folder;
  // Every cut of the bytes into two receive events, CR and LF apart included.
  for (std::size_t cut = 0; cut < lines.size(); ++cut) {
    Receiving receiving(eUPL_PLU, folder.File("up.txt"));
    const TaskPtr& task = receiving.task;
    EXPECT_EQ(receiving.Feed(lines.substr(0, cut)), StepResult::kGoOn) << cut;
    EXPECT_EQ(receiving.Feed(lines.substr(cut) + tail), StepResult::kEnded) << cut;
    EXPECT_EQ(receiving.buffer.Bytes(), tail) << cut;

    const std::vector<Call> calls = receiving.recorder.Calls();
    // Two data lines and the end line are reported. The echoed command and the empty lines cause
    // no callback, wherever the cut falls.
    ASSERT_EQ(receiving.recorder.States(),
              (std::vector<int>{YOT_TASK_RECEIVING, YOT_TASK_RECEIVING, YOT_TASK_END_RECEIVED}))
        << cut;
    EXPECT_EQ(calls[0].line, plu1);
    EXPECT_EQ(calls[0].count, 1);
    EXPECT_EQ(calls[1].line, plu2);
    EXPECT_EQ(calls[1].length, static_cast<int>(plu2.size()));
    EXPECT_EQ(calls[2].line, end);
    EXPECT_EQ(calls[2].total, 2) << "total becomes count at the end line";
    EXPECT_EQ(task->state, YOT_TASK_END_RECEIVED);
    // Read while the task is still alive: at this state the file must already be complete, without
    // waiting for the task to be destroyed. Each pass reuses the path, so an upload must also
    // replace what the previous pass left.
    EXPECT_EQ(ReadBytes(folder.File("up.txt")), plu1 + plu2) << "in the file at state 5";
  }
}

// Count means records, not lines. The six LAB lines hold two LAE lines and count 2; the ORP record
// has no closing line and counts 0, though its lines are written; a PWT record is one line, so
// three lines count 3.
TEST(Receive, MultiLineRecordsCountAtTheirClosingLineOnly) {
  struct Case {
    int code;
    std::string lines;
    int count;
  };
  const Case cases[] = {
      {eUPL_LAB, "LAB\t1\t\r\nLAS\t1\t\r\nLAS\t2\t\r\nLAE\t\r\nLAB\t2\t\r\nLAE\t\r\n", 2},
      {eUPL_REP, "REP\t1\t\r\nRES\t1\t\r\nREE\t\r\n", 1},
      {eUPL_ORP, "ORP\t1\t\r\nORS\t1\t\r\n", 0},
      {eUPL_PWT, "PWT\t1\t\r\nPWT\t2\t\r\nPWT\t3\t\r\n", 3},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    Receiving receiving(c.code, folder.File("up.txt"));
    EXPECT_EQ(receiving.Feed(c.lines), StepResult::kGoOn) << c.code;
    EXPECT_EQ(receiving.task->count, c.count) << c.code;
    receiving.task.reset();  // the file is written out when it is let go
    EXPECT_EQ(ReadBytes(folder.File("up.txt")), c.lines) << "every line is written";
  }
}

TEST(Receive, LinesThatBreakTheExchangeStayQueued) {
  struct Case {
    int code;
    std::string bytes;
    int error;      // none: the exchange goes on
    int count;      // upload lines taken before the break
    bool consumed;  // the bytes left the queue
    // Queued after a break: from the foreign line on.
    std::size_t keptFrom() const {
      return static_cast<std::size_t>(count) * RecordLine("PLU", 1).size();
    }
  };
  const std::string plu = RecordLine("PLU", 1);
  // The limit applies to an unfinished line, not to the event: 4096 bytes without a line end still
  // wait, 4097 break the exchange, and a PLU record in front of 4096 bytes is taken first and does
  // not add to them.
  const Case cases[] = {
      {eUPL_PLU, "ACK\tPLU\t\r\n", YOT_TASK_ERROR_FOREIGN_LINE, 0, false},
      {eUPL_PLU, "XXX\tPLU\t\r\n", YOT_TASK_ERROR_FOREIGN_LINE, 0, false},
      {eUPL_PLU, plu + RecordLine("TMT", 1) + plu, YOT_TASK_ERROR_FOREIGN_LINE, 1, false},
      {eUPL_PLU, "END\tTMT\t\r\n", YOT_TASK_ERROR_FOREIGN_LINE, 0, false},
      {eUPL_PLU, "END\tZUM\t\r\n", YOT_TASK_ERROR_FOREIGN_LINE, 0, false},
      {eUPL_INF, "END\tZUM\t\r\n", YOT_TASK_ERROR_NONE, 0, true},
      {eUPL_INF, "ZUM\tVER\t\r\n", YOT_TASK_ERROR_FOREIGN_LINE, 0, false},
      {eUPL_PLU, std::string(4096, 'x'), YOT_TASK_ERROR_NONE, 0, false},
      {eUPL_PLU, std::string(4097, 'x'), YOT_TASK_ERROR_LINE_TOO_LONG, 0, false},
      {eUPL_PLU, plu + std::string(4096, 'x'), YOT_TASK_ERROR_NONE, 1, false},
      {eDWL_PLU, "\r\n\r\n", YOT_TASK_ERROR_NONE, 0, true},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    // The file is written anew for each case because the download task needs one it can read; an
    // upload overwrites it.
    Receiving receiving(c.code, folder.Write("file.txt", plu));
    const TaskPtr& task = receiving.task;
    const ReceiveBuffer& buffer = receiving.buffer;
    EXPECT_EQ(receiving.Feed(c.bytes),
              c.error != YOT_TASK_ERROR_NONE ? StepResult::kBroken : StepResult::kGoOn)
        << c.bytes.substr(0, 12);
    EXPECT_EQ(task->error, c.error) << c.bytes.substr(0, 12);
    EXPECT_EQ(task->count, c.count) << c.bytes.substr(0, 12);
    if (c.error == YOT_TASK_ERROR_FOREIGN_LINE) {
      EXPECT_EQ(buffer.Bytes(), c.bytes.substr(c.keptFrom())) << "the foreign line stays queued";
    } else if (c.error == YOT_TASK_ERROR_NONE) {
      // Without a break the queue holds either nothing or exactly the 4096 bytes still waiting for
      // their line end.
      EXPECT_EQ(buffer.Length(), c.consumed ? 0 : 4096);
    }
  }
}

TEST(Receive, TheClearConfirmationEndsAnyExchangeWithoutData) {
  TempFolder folder;
  for (int code : {eDWL_PLU, eUPL_TMT, eCLR_PLU, eCLR_INF}) {
    Receiving receiving(code, folder.Write("file.txt", RecordLine("PLU", 1)));
    // Two confirmations in one event: the first ends the exchange, the second must neither cause
    // another callback nor leave the queue.
    EXPECT_EQ(receiving.Feed("CLR\tEND\t\r\nCLR\tEND\t\r\n"), StepResult::kEnded) << code;
    const std::vector<Call> calls = receiving.recorder.Calls();
    ASSERT_EQ(calls.size(), 1u) << "the lines behind the end are not looked at";
    EXPECT_EQ(calls[0].state, YOT_TASK_END_RECEIVED);
    EXPECT_FALSE(calls[0].line.has_value());
    EXPECT_EQ(calls[0].length, 0);
    EXPECT_EQ(receiving.buffer.Bytes(), "CLR\tEND\t\r\n");
  }
}

// More than 4096 bytes behind the end in the same receive event are not an
// unfinished line: the exchange has ended well, without error 5.
TEST(Receive, BytesBehindTheEndAreNoOverflow) {
  const std::string behind = RecordLines("PLU", 1, 200);
  // Guards the premise: if the records became shorter or the limit grew, the test would pass
  // without exceeding anything.
  ASSERT_GT(behind.size(), static_cast<std::size_t>(kMaxPendingBytes));
  struct Case {
    int code;
    std::string end;
  };
  const Case cases[] = {{eUPL_PLU, "END\tPLU\t\r\n"}, {eCLR_PLU, "CLR\tEND\t\r\n"}};
  TempFolder folder;
  for (const Case& c : cases) {
    Receiving receiving(c.code, folder.File("up.txt"));
    const TaskPtr& task = receiving.task;
    // The limit must be checked only if no end was found. The leading record is written by the
    // upload task and merely accepted by the clear task, which has no upload file.
    EXPECT_EQ(receiving.Feed(RecordLine("PLU", 0) + c.end + behind), StepResult::kEnded) << c.code;
    EXPECT_EQ(task->error, YOT_TASK_ERROR_NONE) << c.code;
    EXPECT_EQ(task->state, YOT_TASK_END_RECEIVED);
    EXPECT_EQ(receiving.buffer.Bytes(), behind) << "the bytes behind the end stay queued";
  }
  // Read after both passes: the upload left its one record, and the clear task, given the same
  // path, neither emptied the file nor added to it.
  EXPECT_EQ(ReadBytes(folder.File("up.txt")), RecordLine("PLU", 0));
}

// A task without an upload file takes data lines of its category as state 3
// and nothing else; a download's file, open for reading, stays untouched and
// streams on to its last line.
TEST(Receive, DataLinesOfATaskWithoutUploadFileAreNeitherWrittenNorCounted) {
  TempFolder folder;
  const std::string lines = RecordLine("PLU", 1) + RecordLine("PLU", 2) + RecordLine("PLU", 3);
  for (int code : {eCLR_PLU, eDWL_PLU}) {
    const std::string path = folder.Write("plu.txt", lines);
    Receiving receiving(code, path);
    TaskPtr& task = receiving.task;
    SentLines sender;
    ASSERT_EQ(StartExchange(*task, kId, sender), StepResult::kGoOn);
    // Brings the download to its middle, with one data line sent, so that the received line
    // arrives between two completions. For the clear task this step does nothing.
    ContinueDownload(*task, kId, sender);
    const int countBefore = task->count;
    EXPECT_EQ(receiving.Feed(RecordLine("PLU", 9)), StepResult::kGoOn) << code;
    EXPECT_EQ(task->state, YOT_TASK_RECEIVING);
    EXPECT_EQ(task->count, countBefore);
    EXPECT_EQ(receiving.recorder.CountOf(YOT_TASK_RECEIVING), 0);
    // Receiving has changed the state, yet the later completions must pick up the download at its
    // second line and reach the end lines. Six are more than the remaining lines need.
    for (int completion = 0; completion < 6; ++completion) ContinueDownload(*task, kId, sender);
    if (code == eDWL_PLU) {
      std::string streamed;
      // Leaves out the command at the front and the end lines at the back. Writing i + 1 < size()
      // avoids size() - 1, which would wrap to a huge value for an empty list.
      for (std::size_t i = 1; i + 1 < sender.sent.size(); ++i) streamed += sender.sent[i];
      EXPECT_EQ(streamed, lines) << "every line of the file is still streamed";
      EXPECT_EQ(task->count, 3);
      EXPECT_EQ(task->state, YOT_TASK_END_SENT);
    }
    // Lets go of the file before reading it, so that anything the task might have written would
    // show.
    task.reset();
    EXPECT_EQ(ReadBytes(path), lines);
  }
}

// ---- receive buffers and their pool -------------------------------------------

TEST(ReceiveBuffer, PullOperationsTakeAllOrNothing) {
  ReceiveBufferPool pool;
  ReceiveBuffer& buffer = *pool.Take(kId);
  std::uint8_t out[8] = {};
  // Three bytes cannot serve a request for five. The failed Fetch and Reduce must leave them in
  // place, which the later Peek of "abcde" proves.
  buffer.Append(Bytes("abc"), 3);
  EXPECT_EQ(buffer.Peek(out, 5), YOT_PULL_SHORT);
  EXPECT_EQ(buffer.Fetch(out, 5), YOT_PULL_SHORT);
  EXPECT_EQ(buffer.Reduce(5), YOT_PULL_SHORT);
  buffer.Append(Bytes("defg"), 4);
  // Peeking twice gives the same bytes because it does not consume; Fetch below takes them,
  // leaving 7 - 5 = 2.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(buffer.Peek(out, 5), YOT_PULL_DONE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
  }
  EXPECT_EQ(buffer.Peek(nullptr, 5), YOT_PULL_SHORT);
  EXPECT_EQ(buffer.Fetch(out, 5), YOT_PULL_DONE);
  EXPECT_EQ(buffer.Length(), 2);
  EXPECT_EQ(buffer.Peek(out, 5), YOT_PULL_SHORT);
  // Zero and negative lengths count as done and take nothing: "fg" is still there afterwards, and
  // Reduce(1) drops the f.
  for (int length : {0, -1}) {
    EXPECT_EQ(buffer.Fetch(out, length), YOT_PULL_DONE);
    EXPECT_EQ(buffer.Reduce(length), YOT_PULL_DONE);
  }
  EXPECT_EQ(buffer.Reduce(1), YOT_PULL_DONE);
  EXPECT_EQ(buffer.Bytes(), "g");
}

TEST(ReceiveBufferPool, SlotsHoldTheBufferOfTheirConnectionOnly) {
  ReceiveBufferPool pool;
  // With 10000 slots, ids 1 and 10001 fall into the same one. Find must therefore compare the
  // stored connection id as well, or a late lookup would get another connection's buffer.
  pool.Prepare(10000);
  ReceiveBuffer* first = pool.Take(1);
  ReceiveBuffer* other = pool.Take(10000);
  EXPECT_EQ(pool.Find(1), first);
  EXPECT_EQ(pool.Find(10000), other);
  EXPECT_EQ(pool.Find(10001), nullptr) << "same slot, another connection";
  EXPECT_EQ(pool.Find(2), nullptr);
  EXPECT_EQ(pool.Find(0), nullptr);
  first->Append(Bytes("left over"), 9);
  // After Give the buffer belongs to the pool, and the slot is free for the next connection that
  // maps to it. The nine bytes left inside must not reach that connection.
  pool.Give(first);
  EXPECT_EQ(pool.Find(1), nullptr);
  ReceiveBuffer* reused = pool.Take(10001);
  EXPECT_EQ(pool.Find(10001), reused);
  EXPECT_EQ(reused->Length(), 0) << "a reused buffer starts empty";
  // Clear empties the slots even for a buffer not given back, so pointers taken earlier should not
  // be used after it.
  pool.Clear();
  EXPECT_EQ(pool.Find(10001), nullptr);
}

}  // namespace
}  // namespace yot::test
