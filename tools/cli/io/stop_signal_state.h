// What the platform's stop handlers share: the number of stop requests and
// the files a second request removes. Every function here may be called from
// a signal handler (or a console control handler's thread), except
// SetQuitFiles and ClearState, which the command's own thread calls.
#pragma once

#include <string>
#include <vector>

namespace yot::cli::stop_state {

// Counts one request and returns how many have come (1 for the first).
int NoteRequest();
int Requests();
// Removes every quit file with `remove` (unlink or DeleteFileA).
void RemoveQuitFiles(void (*remove)(const char* path));
void SetQuitFiles(const std::vector<std::string>& paths);
// No request and no quit file (when a StopSignal ends).
void ClearState();

}  // namespace yot::cli::stop_state
