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
// Removes every quit file with `remove` (the platform's RemoveQuitFile).
void RemoveQuitFiles(void (*remove)(const char* path));

// Removes one quit file; safe in a signal handler. On Windows a file that
// another handle of the process still holds open cannot be removed: the
// library closes an interrupted upload's file a moment after the first
// request began the stop, so a second request waits up to
// kQuitFileWaitMs for that before it gives up on the file.
void RemoveQuitFile(const char* path);
constexpr unsigned kQuitFileWaitMs = 2000;
void SetQuitFiles(const std::vector<std::string>& paths);
// No request and no quit file (when a StopSignal ends).
void ClearState();

}  // namespace yot::cli::stop_state
