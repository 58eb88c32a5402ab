// The pull agent through the exported functions as tests hold it: owned by a
// unique pointer, so that it is destroyed (every exchange it still runs ended
// first) at the end of its scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "handles.h"
#include "yotsync.h"

namespace yot::test {

using AgentPtr = cli::AgentPtr;

// A new agent, checked not yet started, then started on the default local
// address with asynchronous callbacks or not.
inline AgentPtr StartedAgent(bool async) {
  AgentPtr agent(Create_YOT_TcpAgent());
  EXPECT_EQ(YOT_Agent_GetState(agent.get()), YOT_AGENT_STOPPED);
  EXPECT_EQ(YOT_Agent_Start(agent.get(), nullptr, async ? 1 : 0), 1);
  return agent;
}

}  // namespace yot::test
