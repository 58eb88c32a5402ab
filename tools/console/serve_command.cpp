// yotsync serve: the workspace, the history, the runs and the HTTP server,
// the address and its token, and the clean stop on Ctrl-C.
#include "serve_command.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "console_runs.h"
#include "console_server.h"
#include "history.h"
#include "io/address_text.h"
#include "io/input_file.h"
#include "io/stop_signal.h"
#include "io/tool_support.h"
#include "runs/fleet_run.h"
#include "workspace.h"

namespace yot::console {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBadListen = "bad --listen '";
constexpr const char* kBadListenEnd = "': ADDRESS:PORT or [IPv6]:PORT";
constexpr const char* kCannotListen = "cannot listen on ";
constexpr const char* kTokenGenerated =
    "not a loopback address: the console asks for this token "
    "(--token-file or YOTSYNC_TOKEN sets your own)";
constexpr const char* kTokenFrom = "token: from ";
constexpr const char* kTheFile = "the file ";
constexpr const char* kTokenOption = "--token";
constexpr const char* kTokenFileOption = "--token-file ";
constexpr const char* kTokenNotShown = " (not shown); the page asks for it";
constexpr const char* kStopped = "console stopped";
constexpr const char* kMovedAside = "\nthe damaged history was moved aside as ";
constexpr const char* kNewHistory = "; a new history is started in ";
constexpr const char* kCannotMoveAside = "; it could not be moved aside: ";
constexpr const char* kTokenEnvironment = "YOTSYNC_TOKEN";
constexpr const char* kCannotReadToken = ": cannot be read";
constexpr const char* kEmptyToken = ": the token is empty";
constexpr const char* kTokenTooLong = ": the token is longer than ";
constexpr const char* kTokenCharacters = " characters";
constexpr const char* kTokenByte = ": byte ";
constexpr const char* kTokenByteIs = " of the token is ";
constexpr const char* kTokenVisibleAscii = ": visible ASCII only (no spaces, no control bytes)";
constexpr std::size_t kTokenBytes = 24;
// A token is a header value and a URL fragment: visible ASCII, and short
// enough for any HTTP client's header.
constexpr std::size_t kMaxTokenLength = 256;
// What is read of a token file's first line at most.
constexpr std::size_t kMaxTokenLine = 4096;

struct ListenAddress {
  std::string host;
  int port = 0;
};

ListenAddress ParseListen(const std::string& text) {
  ListenAddress address;
  if (const std::string problem = cli::AddressProblem(text, true); !problem.empty()) {
    throw cli::ToolError(kBadListen + text + "': " + problem);
  }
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

// Refuses a token that would not pass intact through a header and the
// page's address: empty, too long, or a byte outside visible ASCII (a space,
// a control byte, a byte-order mark, a character of another code page).
// `origin` names where it came from in the message.
void CheckToken(const std::string& token, const std::string& origin) {
  if (token.empty()) throw cli::ToolError(origin + kEmptyToken);
  if (token.size() > kMaxTokenLength) {
    throw cli::ToolError(origin + kTokenTooLong + std::to_string(kMaxTokenLength) +
                         kTokenCharacters);
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto byte = static_cast<unsigned char>(token[i]);
    if (byte < 0x21 || byte > 0x7E) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string message = origin;
      message += kTokenByte;
      message += std::to_string(i + 1);
      message += kTokenByteIs;
      message += {'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      message += kTokenVisibleAscii;
      throw cli::ToolError(message);
    }
  }
}

// The first line of the file (- : standard input) without its trailing CR,
// LF, spaces and tabs; at most kMaxTokenLine bytes are read, so that a
// device such as /dev/zero or a large file given by mistake costs nothing.
std::string ReadTokenFile(const std::string& path) {
  std::unique_ptr<cli::InputFile> opened;
  try {
    opened = std::make_unique<cli::InputFile>(path);
  } catch (const cli::ToolError& e) {
    throw cli::ToolError(kTokenFileOption + std::string(e.what()));
  }
  const cli::InputFile& file = *opened;
  const std::string origin = kTokenFileOption + file.Name();
  std::string line;
  int c = 0;
  while (line.size() < kMaxTokenLine && (c = std::fgetc(file.Get())) != EOF && c != '\n') {
    line += static_cast<char>(c);
  }
  if (c == EOF && std::ferror(file.Get())) throw cli::ToolError(origin + kCannotReadToken);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  CheckToken(line, origin);
  return line;
}

// The token's characters outside the URL's unreserved ones as %XX, so that
// the page reads the fragment back as it was given.
std::string FragmentText(const std::string& token) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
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

// The token the console asks for, and where it came from: the banner shows
// it only when it came from the command line or was generated.
struct ServeToken {
  enum class Source { kNone, kCommandLine, kFile, kEnvironment, kGenerated };
  std::string value;
  Source source = Source::kNone;
};

// The token of --token-file, --token or else `environment` (the value of
// YOTSYNC_TOKEN, null when unset; empty counts as unset); kNone when none is
// given. Throws ToolError, a usage fault, for a file that cannot be read and
// for a token CheckToken refuses.
ServeToken ChooseToken(const ServeArguments& arguments, const char* environment) {
  ServeToken chosen;
  if (arguments.tokenFileGiven) {
    chosen.value = ReadTokenFile(arguments.tokenFile);
    chosen.source = ServeToken::Source::kFile;
  } else if (arguments.tokenGiven) {
    CheckToken(arguments.token, kTokenOption);
    chosen.value = arguments.token;
    chosen.source = ServeToken::Source::kCommandLine;
  } else if (environment != nullptr && *environment != '\0') {
    CheckToken(environment, kTokenEnvironment);
    chosen.value = environment;
    chosen.source = ServeToken::Source::kEnvironment;
  }
  return chosen;
}

// The history at `path`; one that is no database or is damaged is moved
// aside (with SQLite's files beside it), told with both names, and a new
// one started, so that the console serves rather than stays down.
std::unique_ptr<History> OpenHistory(const std::string& path) {
  try {
    return std::make_unique<History>(path);
  } catch (const HistoryDamaged& e) {
    const std::string stamp = cli::UtcTimeText(std::chrono::system_clock::now());
    std::string aside = path + ".damaged-";
    for (const char c : stamp) aside += (c == ':' || c == '.') ? '-' : c;
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) throw std::runtime_error(e.what() + std::string(kCannotMoveAside) + ec.message());
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::error_code ignored;
      if (fs::exists(path + suffix, ignored)) fs::rename(path + suffix, aside + suffix, ignored);
    }
    cli::WriteOut(stderr, std::string(e.what()) + kMovedAside + aside + kNewHistory + path + "\n");
    std::fflush(stderr);
    return std::make_unique<History>(path);
  }
}

}  // namespace

void AddServeOptions(CLI::App& command, ServeArguments& arguments) {
  command.add_option("--listen", arguments.listen,
                     "ADDRESS:PORT to serve on (default 127.0.0.1:8080; port 0: a free one); "
                     "an address other than loopback needs a token");
  command.add_option("--workspace", arguments.workspace,
                     "The folder of devices.txt, the data and upload files and the history "
                     "(default: the current folder)");
  CLI::Option* token = command.add_option(
      "--token", arguments.token,
      "The token every /api/ request must carry (Authorization: Bearer TOKEN); visible to "
      "every user of this computer in the process list: --token-file or YOTSYNC_TOKEN is the "
      "safe form. Without any, a token is generated and printed when another address than "
      "loopback is given");
  CLI::Option* tokenFile = command.add_option(
      "--token-file", arguments.tokenFile,
      "The token is the first line of FILE (- : standard input; trailing CR, LF and spaces "
      "dropped), not shown; without --token and --token-file the environment variable "
      "YOTSYNC_TOKEN gives it");
  token->each([&arguments](const std::string&) { arguments.tokenGiven = true; });
  tokenFile->each([&arguments](const std::string&) { arguments.tokenFileGiven = true; });
  token->excludes(tokenFile);
}

int RunServe(const ServeArguments& arguments) {
  const ListenAddress address = ParseListen(arguments.listen);
  ServeToken chosen = ChooseToken(arguments, std::getenv(kTokenEnvironment));
  if (chosen.source == ServeToken::Source::kNone && !Loopback(address.host)) {
    chosen.value = NewToken();
    chosen.source = ServeToken::Source::kGenerated;
  }
  const std::string& token = chosen.value;

  Workspace workspace(arguments.workspace);
  std::unique_ptr<History> opened = OpenHistory((workspace.Folder() / kHistoryName).string());
  History& history = *opened;
  const std::string recovered = RecoverUploads(workspace, history);
  if (!recovered.empty()) {
    cli::WriteOut(stderr, recovered);
    std::fflush(stderr);
  }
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
  // A token of the command line is in the process list anyway and a
  // generated one must reach the operator: the URL carries both to the
  // page. One from a file or the environment is kept out of the terminal
  // and its scrollback; the page asks for it.
  std::string banner;
  switch (chosen.source) {
    case ServeToken::Source::kGenerated:
      banner += std::string(kTokenGenerated) + "\n";
      url += "#token=" + FragmentText(token);
      break;
    case ServeToken::Source::kCommandLine:
      url += "#token=" + FragmentText(token);
      break;
    case ServeToken::Source::kFile:
      banner += kTokenFrom +
                (arguments.tokenFile == "-" ? std::string(cli::kStandardInputName)
                                            : kTheFile + arguments.tokenFile) +
                kTokenNotShown + "\n";
      break;
    case ServeToken::Source::kEnvironment:
      banner += std::string(kTokenFrom) + kTokenEnvironment + kTokenNotShown + "\n";
      break;
    case ServeToken::Source::kNone:
      break;
  }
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
