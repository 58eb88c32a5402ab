// yotsync serve: the workspace, the history, the runs and the HTTP server,
// the address and its token, and the clean stop on Ctrl-C.
#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "child_process.h"
#include "console_runs.h"
#include "console_server.h"
#include "history.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "workspace.h"

namespace yot::console {
namespace {

constexpr const char* kBadListen = "bad --listen '";
constexpr const char* kBadListenEnd = "': ADDRESS:PORT or [IPv6]:PORT";
constexpr const char* kCannotListen = "cannot listen on ";
constexpr const char* kTokenGenerated =
    "not a loopback address: the console asks for this token (--token sets your own)";
constexpr const char* kStopped = "console stopped";
constexpr std::size_t kTokenBytes = 24;

struct ListenAddress {
  std::string host;
  int port = 0;
};

ListenAddress ParseListen(const std::string& text) {
  ListenAddress address;
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw cli::ToolError(kBadListen + text + kBadListenEnd);
    }
    address.host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      throw cli::ToolError(kBadListen + text + kBadListenEnd);
    }
    address.host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (address.host.empty() || portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(portText) > 65535) {
    throw cli::ToolError(kBadListen + text + kBadListenEnd);
  }
  address.port = std::stoi(portText);
  return address;
}

bool Loopback(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

std::string NewToken() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::size_t i = 0; i < kTokenBytes; ++i) {
    const unsigned byte = random() & 0xFF;
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  return token;
}

}  // namespace

void AddServeOptions(CLI::App& command, ServeArguments& arguments) {
  command.add_option("--listen", arguments.listen,
                     "ADDRESS:PORT to serve on (default 127.0.0.1:8080; port 0: a free one); "
                     "an address other than loopback needs a token");
  command.add_option("--workspace", arguments.workspace,
                     "The folder of devices.txt, the data and upload files and the history "
                     "(default: the current folder)");
  command.add_option("--token", arguments.token,
                     "The token every /api/ request must carry (Authorization: Bearer TOKEN); "
                     "generated and printed when another address than loopback is given");
}

int RunServe(const ServeArguments& arguments) {
  const ListenAddress address = ParseListen(arguments.listen);
  std::string token = arguments.token;
  const bool generated = token.empty() && !Loopback(address.host);
  if (generated) token = NewToken();

  Workspace workspace(arguments.workspace);
  History history((workspace.Folder() / kHistoryName).string());
  ConsoleRuns runs(workspace, history);
  ServerSettings settings;
  settings.host = address.host;
  settings.token = token;
  settings.program = OwnProgramPath();
  ConsoleServer server(workspace, history, runs, settings);
  const int port = server.Bind(address.host, address.port);
  if (port <= 0) throw cli::ToolError(kCannotListen + arguments.listen);
  server.SetPort(port);

  cli::StopSignal stop;
  std::thread serving([&server] { server.Listen(); });
  const std::string shownHost =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  std::string url = "http://" + shownHost + ":" + std::to_string(port) + "/";
  if (!token.empty()) url += "#token=" + token;
  std::string banner;
  if (generated) banner += std::string(kTokenGenerated) + "\n";
  banner += "console: " + url + "\nworkspace: " + workspace.Folder().string() + "\n";
  cli::WriteOut(stdout, banner);
  std::fflush(stdout);

  while (!stop.Wait(std::chrono::milliseconds(500))) {
  }
  runs.StopAll();
  server.Stop();
  serving.join();
  cli::WriteOut(stdout, std::string(kStopped) + "\n");
  return cli::kExitOk;
}

}  // namespace yot::console
