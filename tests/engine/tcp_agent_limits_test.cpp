// The engine at its connection limit: 10,000 open connections, the 10,001st
// refused, and new ids only in slots ((id - 1) mod 10000) that no open
// connection holds. Needs more open files than a default process may have,
// so it raises the limit itself, and holds the server's ends in a child
// process (Linux only) so that each process needs only one end of each.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/loopback_server.h"
#include "engine/recording_agent.h"

namespace yot::testing {
namespace {

#if !defined(_WIN32)
// A server in a forked child: accepts on 127.0.0.1 and holds every
// connection open until the parent closes its end of the pipe.
class ChildHoldServer {
 public:
  ChildHoldServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, SOMAXCONN) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe(pipe_) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    child_ = fork();
    if (child_ == 0) HoldUntilParentLeaves();
    close(pipe_[0]);
    close(listener_);
  }
  ~ChildHoldServer() {
    if (child_ <= 0) return;
    close(pipe_[1]);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  std::uint16_t Port() const { return port_; }
  bool Running() const { return child_ > 0; }

 private:
  [[noreturn]] void HoldUntilParentLeaves() {
    close(pipe_[1]);
    pollfd fds[2] = {{listener_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) _exit(0);  // the parent closed the pipe or ended
      if (fds[0].revents & POLLIN) accept(listener_, nullptr, nullptr);  // kept open
    }
  }

  int listener_ = -1;
  int pipe_[2] = {-1, -1};
  pid_t child_ = -1;
  std::uint16_t port_ = 0;
};
#endif

TEST(TcpAgentLimits, TenThousandConnectionsAndTheSlotRule) {
#if defined(_WIN32)
  GTEST_SKIP() << "10,000 loopback sockets are beyond what the Wine test prefix sustains";
#else
  constexpr std::uint32_t kMax = engine::kMaxConnectionCount;
  if (!platform::RaiseOpenFileLimit(kMax + 500)) {
    GTEST_SKIP() << "the open-file limit cannot be raised to " << kMax + 500;
  }
  ChildHoldServer server;
  ASSERT_TRUE(server.Running());
  RecordingAgent agent;
  ASSERT_TRUE(agent.Start("127.0.0.1", true));
  std::vector<ConnectionId> ids(kMax);
  for (auto& id : ids) ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &id));
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("handshake") == static_cast<int>(kMax); }, 120000))
      << agent.Count("handshake") << " handshakes, " << agent.Count("close") << " closes";
  ASSERT_EQ(agent.GetConnectionCount(), kMax);
  for (std::uint32_t i = 0; i < kMax; ++i) ASSERT_EQ(ids[i], i + 1);

  ConnectionId refused = 0;
  EXPECT_FALSE(agent.Connect("127.0.0.1", server.Port(), &refused));
  EXPECT_EQ(agent.GetLastError(), engine::EngineError::ConnectServer);
  EXPECT_EQ(agent.GetConnectionCount(), kMax);

  // Two connections go; the next two ids land in exactly their slots.
  ASSERT_TRUE(agent.Disconnect(5));
  ASSERT_TRUE(agent.Disconnect(9000));
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("close") == 2; }));
  ConnectionId first = 0, second = 0;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &first));
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port(), &second));
  EXPECT_EQ(first, 10005u);
  EXPECT_EQ(second, 19000u);
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("handshake") == static_cast<int>(kMax) + 2; }));

  std::vector<ConnectionId> open(kMax);
  std::uint32_t count = kMax;
  ASSERT_TRUE(agent.GetAllConnectionIDs(open.data(), &count));
  ASSERT_EQ(count, kMax);
  std::set<std::uint32_t> slots;
  for (auto id : open) slots.insert((id - 1) % kMax);
  EXPECT_EQ(slots.size(), kMax) << "no two open connections share a slot";

  ASSERT_TRUE(agent.Stop());
  EXPECT_EQ(agent.Count("close"), static_cast<int>(kMax) + 2);
#endif
}

}  // namespace
}  // namespace yot::testing
