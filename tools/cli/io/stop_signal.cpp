// The stop requests' shared state. A handler may run on any thread at any
// moment, so it reads only lock-free atomics and a list of C strings that is
// never changed once published: a new list replaces the pointer, and the
// lists replaced stay allocated until the state is cleared.
#include "io/stop_signal.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "io/stop_signal_state.h"

namespace yot::cli {
namespace {

struct QuitList {
  std::vector<std::string> paths;
  std::vector<const char*> pointers;
};

struct State {
  std::atomic<int> requests{0};
  std::atomic<const QuitList*> quit{nullptr};
  std::mutex mutex;  // the command's own thread only
  std::vector<std::unique_ptr<QuitList>> lists;
};

State& Shared() {
  static State state;
  return state;
}

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const QuitList*>::is_always_lock_free);

}  // namespace

namespace stop_state {

int NoteRequest() { return Shared().requests.fetch_add(1) + 1; }

int Requests() { return Shared().requests.load(); }

void RemoveQuitFiles(void (*remove)(const char* path)) {
  if (const QuitList* list = Shared().quit.load()) {
    for (const char* path : list->pointers) remove(path);
  }
}

void SetQuitFiles(const std::vector<std::string>& paths) {
  State& state = Shared();
  auto list = std::make_unique<QuitList>();
  list->paths = paths;
  for (const std::string& path : list->paths) list->pointers.push_back(path.c_str());
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.quit.store(list.get());
  state.lists.push_back(std::move(list));
}

void ClearState() {
  State& state = Shared();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.quit.store(nullptr);
  state.lists.clear();
  state.requests.store(0);
}

}  // namespace stop_state

bool StopRequested() { return stop_state::Requests() > 0; }

void StopSignal::RemoveOnQuit(const std::vector<std::string>& paths) {
  stop_state::SetQuitFiles(paths);
}

}  // namespace yot::cli
