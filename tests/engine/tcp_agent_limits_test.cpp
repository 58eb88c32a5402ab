// The engine at its connection limit: 10,000 open connections, the 10,001st
// refused, and new ids only in slots ((id - 1) mod 10000) that no open
// connection holds. Needs more open files than a default process may have,
// so it raises the limit itself, and holds the server's ends in a child
// process (Linux only) so that each process needs only one end of each.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/child_hold_server.h"
#include "support/loopback_server.h"
#include "support/recording_agent.h"

namespace yot::test {
namespace {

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
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("begin") == static_cast<int>(kMax); }, 120000))
      << agent.Count("begin") << " begun, " << agent.Count("close") << " closes";
  ASSERT_EQ(agent.GetConnectionCount(), kMax);
  for (std::uint32_t i = 0; i < kMax; ++i) ASSERT_EQ(ids[i], i + 1);

  ConnectionId refused = 0;
  EXPECT_FALSE(agent.Connect("127.0.0.1", server.Port(), &refused));
  EXPECT_EQ(agent.GetLastError(), engine::EngineError::kConnectServer);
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
  ASSERT_TRUE(WaitUntil([&] { return agent.Count("begin") == static_cast<int>(kMax) + 2; }));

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
}  // namespace yot::test
