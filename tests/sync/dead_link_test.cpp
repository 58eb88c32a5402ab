// A device that vanishes from the network in the middle of an exchange, over
// real TCP on 127.0.0.1: once the link is dead its kernel takes no segment
// and answers none. A download with sent data waiting for its
// acknowledgement and an upload waiting in silence must both end within the
// keep-alive budget (10 s idle and ten 3 s intervals) with the system's
// time-out code, not after the system's quarter of an hour of
// retransmissions. Linux only: the dead link is a socket filter on the
// device's end of the connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "handles.h"
#include "support/exchange_fixture.h"
#include "support/loopback_listener.h"
#include "support/started_agent.h"
#include "yotsync.h"

namespace yot::test {
namespace {

using namespace std::chrono_literals;

// The keep-alive budget is 40 s; a loaded machine may add to it, and the
// system's own limit, the fault this guards against, lies beyond 900 s.
constexpr auto kDeadLinkLimit = 150s;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The device's listening end on 127.0.0.1, an ephemeral port.
class Listener {
 public:
  Listener() : Listener(test::ListenOnLoopback(4)) {}
  std::uint16_t Port() const { return port_; }

  // The next connection; -1 when none came within 30 s.
  int Accept() const {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return -1;
    return accept(fd_.get(), nullptr, nullptr);
  }

 private:
  explicit Listener(const test::Listening& listening) : fd_(listening.fd), port_(listening.port) {
    if (listening.fd < 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }

  Descriptor fd_;
  std::uint16_t port_ = 0;
};

// The link to the device dies: its end of the connection drops every segment
// that arrives, before its TCP sees it, so nothing is acknowledged or
// answered any more; the device itself sends nothing either.
bool KillLink(int fd) {
  sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog program{1, dropAll};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

int QueuedBytes(int fd) {
  int bytes = -1;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Waits until the device, which reads nothing, has stopped taking bytes: its
// receive queue is full and the download's sent data waits.
bool WaitUntilQueueIsFull(int fd) {
  int last = -1;
  int steady = 0;
  for (int round = 0; round < 300 && steady < 10; ++round) {
    std::this_thread::sleep_for(50ms);
    const int now = QueuedBytes(fd);
    steady = now > 0 && now == last ? steady + 1 : 0;
    last = now;
  }
  return steady >= 10;
}

// Reads the command line of an upload, so that nothing the host sent waits
// for its acknowledgement.
bool ReadCommandLine(int fd) {
  std::string received;
  char bytes[64];
  while (received.find("UPL\tPLU\t\r\n") == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return false;
    const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) return false;
    received.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// Seconds from a time to a time stored as its count; -1 when none was stored.
double SecondsSince(Clock::time_point from, const std::atomic<Clock::rep>& to) {
  const Clock::rep count = to.load();
  if (count == 0) return -1;
  return std::chrono::duration<double>(Clock::time_point(Clock::duration(count)) - from).count();
}

TEST(DeadLink, ADownloadWithDataInFlightAndASilentUploadEndWithinTheKeepAliveBudget) {
  TempFolder folder;
  // About 6 MB: far more than the socket buffers on both ends hold.
  const std::string data = folder.Write("plu.txt", RecordLines("PLU", 1, 200000));
  Listener device;
  Recorder downloadCalls;
  Recorder uploadCalls;
  // When each closed callback came (0: not yet).
  std::atomic<Clock::rep> downloadClosed{0};
  std::atomic<Clock::rep> uploadClosed{0};
  downloadCalls.onCall = [&](const Call& call, YOTTask*) {
    if (call.state == YOT_TASK_CLOSED) downloadClosed = Clock::now().time_since_epoch().count();
  };
  uploadCalls.onCall = [&](const Call& call, YOTTask*) {
    if (call.state == YOT_TASK_CLOSED) uploadClosed = Clock::now().time_since_epoch().count();
  };
  yot::cli::TaskPtr download(Create_YOTTask(eDWL_PLU, data.c_str(), "127.0.0.1", device.Port(),
                                            downloadCalls.UserValue(), &Recorder::Callback, false));
  yot::cli::TaskPtr upload(Create_YOTTask(eUPL_PLU, folder.File("up.txt").c_str(), "127.0.0.1",
                                          device.Port(), uploadCalls.UserValue(),
                                          &Recorder::Callback, false));
  // Declared last, so it ends first: no task goes while its connection is open.
  AgentPtr agent(Create_YOT_TcpAgent());
  ASSERT_EQ(YOT_Agent_Start(agent.get(), nullptr, 1), 1);

  ASSERT_EQ(YOT_Agent_Connect(agent.get(), nullptr, download.get()), 1);
  const Descriptor downloadEnd(device.Accept());
  ASSERT_GE(downloadEnd.get(), 0);
  ASSERT_EQ(YOT_Agent_Connect(agent.get(), nullptr, upload.get()), 1);
  const Descriptor uploadEnd(device.Accept());
  ASSERT_GE(uploadEnd.get(), 0);

  ASSERT_TRUE(ReadCommandLine(uploadEnd.get()));
  ASSERT_TRUE(WaitUntilQueueIsFull(downloadEnd.get()));
  std::this_thread::sleep_for(300ms);  // the upload's command line acknowledged
  ASSERT_TRUE(KillLink(downloadEnd.get())) << std::strerror(errno);
  ASSERT_TRUE(KillLink(uploadEnd.get())) << std::strerror(errno);
  const Clock::time_point died = Clock::now();
  ASSERT_LT(download->count, download->total) << "the download was still streaming";

  const bool downloadEnded = downloadCalls.WaitFor(YOT_TASK_CLOSED, 1, kDeadLinkLimit);
  const bool uploadEnded = uploadCalls.WaitFor(YOT_TASK_CLOSED, 1, kDeadLinkLimit);
  std::cout << "dead link ended: download after " << SecondsSince(died, downloadClosed)
            << " s, upload after " << SecondsSince(died, uploadClosed) << " s" << std::endl;
  EXPECT_TRUE(downloadEnded) << "the download did not end within the keep-alive budget";
  EXPECT_TRUE(uploadEnded) << "the upload did not end within the keep-alive budget";
  if (downloadEnded) {
    EXPECT_EQ(download->closeError, ETIMEDOUT);
    EXPECT_EQ(download->error, YOT_TASK_ERROR_NONE);
  }
  if (uploadEnded) {
    EXPECT_EQ(upload->closeError, ETIMEDOUT);
    EXPECT_EQ(upload->error, YOT_TASK_ERROR_NONE);
    EXPECT_EQ(uploadCalls.CountOf(YOT_TASK_END_RECEIVED), 0);
  }
}

}  // namespace
}  // namespace yot::test
