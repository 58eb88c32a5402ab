// Owners of the library's C handles for the hosts in this tree (the tool, the
// console and the tests): each handle released by its own Destroy_ function,
// the declaration text's buffer given back with YOT_PutFreeConstant.
#pragma once

#include <memory>

#include "yotsync.h"

namespace yot::cli {

struct HandleDeleter {
  void operator()(YOT_TcpPullAgent* agent) const noexcept { Destroy_YOT_TcpAgent(agent); }
  void operator()(YOTTask* task) const noexcept { Destroy_YOTTask(task); }
  void operator()(VAKData* builder) const noexcept { Destroy_VAKData(builder); }
  void operator()(VAKDataPack* pack) const noexcept { Destroy_VAKDataPack(pack); }
  void operator()(VAKReader* reader) const noexcept { Destroy_VAKReader(reader); }
  void operator()(VAKFileCheck* check) const noexcept { Destroy_VAKFileCheck(check); }
  void operator()(char* constantText) const noexcept { YOT_PutFreeConstant(constantText); }
};

using AgentPtr = std::unique_ptr<YOT_TcpPullAgent, HandleDeleter>;
using TaskPtr = std::unique_ptr<YOTTask, HandleDeleter>;
using DataPtr = std::unique_ptr<VAKData, HandleDeleter>;
using DataPackPtr = std::unique_ptr<VAKDataPack, HandleDeleter>;
using ReaderPtr = std::unique_ptr<VAKReader, HandleDeleter>;
using FileCheckPtr = std::unique_ptr<VAKFileCheck, HandleDeleter>;
// The buffer of YOT_GetConstant.
using ConstantTextPtr = std::unique_ptr<char, HandleDeleter>;

}  // namespace yot::cli
