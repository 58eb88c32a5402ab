// The console's HTTP side: the page and its assets (built into the
// program), the REST API under /api/ and the guards in front of it (the
// token, the console's own origin, JSON or CSV bodies, a cap on bodies, a
// Content-Security-Policy that lets only the console's own scripts run).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console_runs.h"
#include "history.h"
#include "workspace.h"

namespace httplib {
class Server;
}

namespace yot::console {

struct ConsoleApi;
struct ConsoleApiDeleter {
  void operator()(ConsoleApi* api) const;
};

// The largest request body the console takes (a CSV of a few hundred
// thousand rows); a larger one is answered 413 unread.
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

// The connections served at once, each on a thread of its own (made as
// needed); beyond, they wait their turn. The Win32 build has less address
// space for the threads' stacks. A run leaves their descriptors free.
constexpr std::size_t kMostConnections = sizeof(void*) == 4 ? 512 : 1024;

struct ServerSettings {
  std::string host;     // the address it listens on, as given
  int port = 0;         // the port it listens on
  std::string token;    // empty: no token asked for (loopback only)
  std::string program;  // the tool itself, for the runs and the file commands
};

class ConsoleServer {
 public:
  ConsoleServer(Workspace& workspace, History& history, ConsoleRuns& runs, ServerSettings settings);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Binds the address; port 0 takes a free port. Returns the port, or -1.
  int Bind(const std::string& host, int port);
  void SetPort(int port) { settings_.port = port; }
  // Serves until Stop (on the calling thread).
  bool Listen();
  void Stop();

 private:
  void Routes();
  // HOST:PORT as a browser names the console: its address, and on loopback
  // localhost, 127.0.0.1 and [::1] too.
  std::vector<std::string> OwnAuthorities() const;
  bool OriginAllowed(const std::string& origin, const std::string& hostHeader) const;
  // The Host header names the console itself (always true with a token).
  bool HostAllowed(const std::string& hostHeader) const;

  Workspace& workspace_;
  History& history_;
  ConsoleRuns& runs_;
  ServerSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<ConsoleApi, ConsoleApiDeleter> api_;
};

// The page's assets, built into the program: the bytes and the media type
// of `path` ("/" is the page); false for a path that is none of them.
bool PageAsset(const std::string& path, std::string& bytes, std::string& mediaType);

}  // namespace yot::console
