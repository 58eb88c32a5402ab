// The engine's worker pool: the io_contexts and their threads, starting and
// stopping them, and the rule that Stop and Wait from one of the engine's own
// threads neither join nor block that thread.
#include <algorithm>

#include "engine/engine_core.h"

namespace yot::engine {

// Besides the workers this counts the threads listed in syncCallers. It locks the mutex, which is
// not recursive, so callers must not hold it.
bool EngineCore::OnEngineThread() const {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex);
  return std::find(workerIds.begin(), workerIds.end(), self) != workerIds.end() ||
         std::find(syncCallers.begin(), syncCallers.end(), self) != syncCallers.end();
}

bool EngineCore::Start(const char* address, bool async) {
  std::thread previousFinisher;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (State() != ServiceState::kStopped) {
      Fail(EngineError::kIllegalState);
      return false;
    }
    SetState(ServiceState::kStarting);
    previousFinisher = std::move(finisher);
  }
  if (previousFinisher.joinable()) previousFinisher.join();
  contexts.clear();  // the previous run's contexts, with any late completions
  bindAddress = address != nullptr ? address : "";
  asio::error_code invalid;
  if (!bindAddress.empty()) asio::ip::make_address(bindAddress, invalid);
  if (invalid) return AbortStart(EngineError::kInvalidParameter);
  asyncConnect = async;

  if (Raise([&] { return owner.OnPrepareStart(); }) == HandleResult::kError) {
    return AbortStart(EngineError::kSocketPrepare);
  }
  const std::uint32_t count = WorkerCountFor(platform::ProcessorCount());
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*contexts.back()));
    }
  } catch (...) {
    return AbortStart(EngineError::kCompletionPortCreate);
  }
  std::vector<std::thread::id> ids;
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      asio::io_context* ioContext = contexts[i].get();
      workers.emplace_back([ioContext] { RunWorker(*ioContext); });
      ids.push_back(workers.back().get_id());
    }
  } catch (...) {
    return AbortStart(EngineError::kWorkerThreadCreate);
  }
  std::lock_guard<std::mutex> lock(mutex);
  // Buckets for the most connections at once: the table never rehashes
  // under its lock while connections come and go.
  table.reserve(kMaxConnectionCount);
  workerIds = std::move(ids);
  nextContext = 0;
  SetState(ServiceState::kStarted);
  return true;
}

bool EngineCore::AbortStart(EngineError error) {
  StopWorkers();
  contexts.clear();
  Fail(error);
  std::lock_guard<std::mutex> lock(mutex);
  SetState(ServiceState::kStopped);
  return false;
}

void EngineCore::RunWorker(asio::io_context& context) {
  for (;;) {
    try {
      // After an exception run() may be called again without a restart; a normal return means that
      // the context was stopped or ran out of work.
      context.run();
      return;
    } catch (...) {
      // A failure inside a completion must not end the worker.
    }
  }
}

// Every context is stopped before the first join. Queued completions are not run but stay in their
// context until it is destroyed. Must not run on a worker, which would join itself.
void EngineCore::StopWorkers() {
  guards.clear();
  for (auto& context : contexts) context->stop();
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  workers.clear();
}

bool EngineCore::Stop() {
  std::vector<ConnectionPtr> all;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (State() != ServiceState::kStarted) {
      Fail(EngineError::kIllegalState);
      return false;
    }
    SetState(ServiceState::kStopping);
    all.reserve(table.size());
    for (const auto& entry : table) all.push_back(entry.second);
  }
  for (const auto& connection : all) {
    RequestClose(connection, 0, CloseKind::kNow);
  }
  if (OnEngineThread()) {
    // Called from a handler: the workers cannot be joined from one of
    // them, so another thread finishes the stop.
    std::lock_guard<std::mutex> lock(mutex);
    finisher = std::thread([this] { FinishStop(); });
  } else {
    FinishStop();
  }
  return true;
}

void EngineCore::FinishStop() {
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return table.empty() && reserved == 0; });
  }
  StopWorkers();
  Raise([&] { return owner.OnShutdown(); });
  std::lock_guard<std::mutex> lock(mutex);
  workerIds.clear();
  SetState(ServiceState::kStopped);
}

bool EngineCore::Wait(std::uint32_t ms) {
  if (OnEngineThread()) {
    if (State() == ServiceState::kStopped) return true;
    Fail(EngineError::kIllegalState);
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex);
  auto stopped = [&] { return State() == ServiceState::kStopped; };
  if (ms == kInfiniteWait) {
    changed.wait(lock, stopped);
    return true;
  }
  return changed.wait_for(lock, std::chrono::milliseconds(ms), stopped);
}

// Stop's answer is ignored: if a stop is already under way, Wait sits it out. The finisher may
// still be returning after it set Stopped, so it is joined before the contexts go.
void EngineCore::Shutdown() {
  Stop();
  Wait(kInfiniteWait);
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(mutex);
    last = std::move(finisher);
  }
  if (last.joinable()) last.join();
  contexts.clear();
}

}  // namespace yot::engine
