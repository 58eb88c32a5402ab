// The routes of the console and the guards every request passes first.
#include "console_server.h"

#if defined(_WIN32)
#include <winsock2.h>
// windows.h after winsock2.h
#include <windows.h>
#endif
// GCC 12 sees std::function members of libstdc++'s regex compiler (which
// cpp-httplib uses) as possibly uninitialized when the sanitizers instrument
// it; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <httplib.h>

#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "file_check.h"
#include "io/output_file.h"
#include "io/tool_support.h"
#include "runs/targets.h"

namespace yot::console {

struct EmbeddedAsset {
  const char* path;
  std::string_view bytes;
};
extern const EmbeddedAsset kEmbeddedAssets[];

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr const char* kNeedsToken = "this console asks for its token: Authorization: Bearer TOKEN";
constexpr const char* kForeignHost =
    "refused: the request names another host than the console's own address";
constexpr const char* kForeignOrigin = "refused: the request comes from another site's page";
constexpr const char* kNotJsonOrCsv =
    "refused: a request that changes something is sent as application/json or text/csv";
constexpr const char* kBadJson = "the body is not JSON: ";
constexpr const char* kBadDevices =
    "the devices are a JSON list of {\"name\", \"address\", \"port\"} or {\"hosts\": TEXT}";
constexpr const char* kNoSuchRun = "no such run: ";
constexpr const char* kNotRunning = "the run is not running: ";
constexpr const char* kNoCategory = "the file's category is not known: give ?category=TAG";
constexpr const char* kNotFound = "no such page or call";
constexpr const char* kTooLarge = "the request body is larger than the console takes";
constexpr const char* kDataKind = "data";
constexpr int kEventIntervalMs = 250;
constexpr std::size_t kServerThreads = 32;
constexpr std::size_t kDefaultHistoryLimit = 50;
constexpr std::size_t kMaxHistoryLimit = 1000;
constexpr std::size_t kDefaultRecordLimit = 100;
constexpr std::size_t kMaxRecordLimit = 1000;

// JSON as text; bytes that are not UTF-8 (a name in a legacy code page)
// become U+FFFD rather than failing the answer.
std::string Text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Answer(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(Text(body), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& message) {
  Answer(response, status, json{{"error", message}});
}

bool Changes(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

std::string MediaType(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

// The Authorization header against the one the token makes, in a time that
// depends on the expected text's length alone: how long the answer takes
// tells neither how much of a guess was right nor how long the token is.
bool SameText(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char byte = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(byte ^ expected[i]);
  }
  return difference == 0;
}

std::size_t NumberParameter(const httplib::Request& request, const char* name, std::size_t fallback,
                            std::size_t limit) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw RequestError{400, std::string(name) + ": a whole number"};
  }
  return std::min<std::size_t>(std::stoul(text), limit);
}

// "FILE:ROW: message" as {"row", "message"}; other lines with row 0.
json MessageLines(const std::string& text) {
  static const std::regex placed(R"(^[^:]*:(\d+): (.*)$)");
  json lines = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::smatch match;
    if (std::regex_match(line, match, placed)) {
      lines.push_back({{"row", std::stoul(match[1].str())}, {"message", line}});
    } else {
      lines.push_back({{"row", 0}, {"message", line}});
    }
  }
  return lines;
}

json DevicesJson(const std::vector<cli::DeviceEntry>& devices) {
  json list = json::array();
  for (const cli::DeviceEntry& device : devices) {
    list.push_back({{"name", cli::Label(device)}, {"address", device.host}, {"port", device.port}});
  }
  return list;
}

// The hosts-file text of a PUT /api/devices body.
std::string DevicesText(const json& body) {
  if (body.is_object() && body.contains("hosts") && body["hosts"].is_string()) {
    return body["hosts"].get<std::string>();
  }
  if (!body.is_array()) throw RequestError{400, kBadDevices};
  std::vector<cli::DeviceEntry> devices;
  for (const json& item : body) {
    if (!item.is_object() || !item.contains("address") || !item["address"].is_string()) {
      throw RequestError{400, kBadDevices};
    }
    cli::DeviceEntry device;
    device.host = item["address"].get<std::string>();
    if (item.contains("port")) {
      if (!item["port"].is_number_integer()) throw RequestError{400, kBadDevices};
      const long long port = item["port"].get<long long>();
      if (port < 1 || port > 65535) throw RequestError{400, "port: 1 to 65535"};
      device.port = static_cast<std::uint16_t>(port);
    }
    if (item.contains("name") && item["name"].is_string()) {
      device.name = item["name"].get<std::string>();
    }
    devices.push_back(std::move(device));
  }
  return cli::HostsText(devices);
}

json RunJson(const RunRecord& run) {
  json devices = json::array();
  for (const DeviceOutcome& device : run.devices) {
    devices.push_back({{"name", device.device},
                       {"address", device.address},
                       {"ok", device.ok},
                       {"reason", device.reason},
                       {"count", device.count},
                       {"total", device.total},
                       {"attempts", device.attempts}});
  }
  return {
      {"id", run.id},           {"command", run.command}, {"category", run.category},
      {"file", run.file},       {"started", run.started}, {"ended", run.ended},
      {"outcome", run.outcome}, {"message", run.message}, {"warnings", WarningLines(run.warnings)},
      {"devices", devices}};
}

// The run's result document with its id, outcome and message; a run
// without one (refused before any contact, stopped before the command
// began) gets the same fields from the history.
json RunDocument(const RunRecord& run) {
  json document;
  if (!run.document.empty()) {
    document = json::parse(run.document);
  } else {
    document = {{"command", run.command}, {"category", run.category},
                {"file", run.file},       {"started", run.started},
                {"ended", run.ended},     {"interrupted", run.outcome == "interrupted"}};
    json devices = json::array();
    for (const DeviceOutcome& device : run.devices) {
      devices.push_back({{"name", device.device},
                         {"address", device.address},
                         {"result", device.ok ? "ok" : "failed"},
                         {"reason", device.reason},
                         {"count", device.count},
                         {"total", device.total},
                         {"attempts", device.attempts}});
    }
    document["devices"] = devices;
  }
  document["id"] = run.id;
  document["outcome"] = run.outcome;
  document["message"] = run.message;
  document["warnings"] = WarningLines(run.warnings);
  return document;
}

}  // namespace

bool PageAsset(const std::string& path, std::string& bytes, std::string& mediaType) {
  const std::string wanted = path == "/" ? "/index.html" : path;
  for (const EmbeddedAsset* asset = kEmbeddedAssets; asset->path != nullptr; ++asset) {
    if (wanted != asset->path) continue;
    bytes = std::string(asset->bytes);
    const std::string extension = fs::path(wanted).extension().string();
    mediaType = extension == ".html"  ? "text/html; charset=utf-8"
                : extension == ".js"  ? "text/javascript; charset=utf-8"
                : extension == ".css" ? "text/css; charset=utf-8"
                                      : "application/octet-stream";
    return true;
  }
  return false;
}

ConsoleServer::ConsoleServer(Workspace& workspace, History& history, ConsoleRuns& runs,
                             ServerSettings settings)
    : workspace_(workspace),
      history_(history),
      runs_(runs),
      settings_(std::move(settings)),
      server_(std::make_unique<httplib::Server>()) {
  Routes();
}

ConsoleServer::~ConsoleServer() = default;

int ConsoleServer::Bind(const std::string& host, int port) {
  if (port == 0) return server_->bind_to_any_port(host.c_str());
  return server_->bind_to_port(host.c_str(), port) ? port : -1;
}

bool ConsoleServer::Listen() { return server_->listen_after_bind(); }

void ConsoleServer::Stop() { server_->stop(); }

std::vector<std::string> ConsoleServer::OwnAuthorities() const {
  const std::string port = std::to_string(settings_.port);
  const bool v6 = settings_.host.find(':') != std::string::npos;
  std::vector<std::string> own = {(v6 ? "[" + settings_.host + "]" : settings_.host) + ":" + port};
  if (settings_.host.rfind("127.", 0) == 0 || settings_.host == "::1" ||
      settings_.host == "localhost") {
    own.push_back("localhost:" + port);
    own.push_back("127.0.0.1:" + port);
    own.push_back("[::1]:" + port);
  }
  return own;
}

bool ConsoleServer::OriginAllowed(const std::string& origin, const std::string& hostHeader) const {
  for (const std::string& authority : OwnAuthorities()) {
    if (origin == "http://" + authority) return true;
  }
  // On a wildcard address the page's origin is whatever the browser was
  // pointed at; the token (required there) is what keeps other sites out.
  return !settings_.token.empty() && origin == "http://" + hostHeader;
}

bool ConsoleServer::HostAllowed(const std::string& hostHeader) const {
  // Without a token, a page of another site whose name was made to point
  // at 127.0.0.1 could read the console; its requests name that site.
  if (!settings_.token.empty()) return true;
  const std::vector<std::string> own = OwnAuthorities();
  return std::find(own.begin(), own.end(), hostHeader) != own.end();
}

void ConsoleServer::Routes() {
  httplib::Server& server = *server_;
  server.set_payload_max_length(kMaxBodyBytes);
  // Each event stream and each file command holds a thread while it lasts.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});

  server.set_pre_routing_handler([this](const httplib::Request& request,
                                        httplib::Response& response) {
    if (!HostAllowed(request.get_header_value("Host"))) {
      Refuse(response, 403, kForeignHost);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api && !settings_.token.empty()) {
      const std::string given = request.get_header_value("Authorization");
      if (!SameText(given, "Bearer " + settings_.token)) {
        Refuse(response, 401, kNeedsToken);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (Changes(request.method)) {
      if (request.has_header("Origin") &&
          !OriginAllowed(request.get_header_value("Origin"), request.get_header_value("Host"))) {
        Refuse(response, 403, kForeignOrigin);
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string type = MediaType(request);
      const bool bodyless = request.body.empty() && !request.has_header("Content-Type");
      if (!bodyless && type != "application/json" && type != "text/csv") {
        Refuse(response, 415, kNotJsonOrCsv);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, const std::exception_ptr& error) {
        try {
          std::rethrow_exception(error);
        } catch (const RequestError& e) {
          Refuse(response, e.status, e.message);
        } catch (const cli::ToolError& e) {
          Refuse(response, 422, e.what());
        } catch (const json::exception& e) {
          Refuse(response, 400, kBadJson + std::string(e.what()));
        } catch (const std::exception& e) {
          Refuse(response, 500, e.what());
        } catch (...) {
          Refuse(response, 500, "unexpected failure");
        }
      });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 413)
      Refuse(response, 413, kTooLarge);
    else if (response.status == 404)
      Refuse(response, 404, kNotFound);
  });

  const auto page = [](const httplib::Request& request, httplib::Response& response) {
    std::string bytes;
    std::string type;
    if (!PageAsset(request.path, bytes, type)) {
      Refuse(response, 404, kNotFound);
      return;
    }
    response.set_content(bytes, type.c_str());
  };
  server.Get("/", page);
  server.Get(R"(/[a-z]+\.(js|css|html))", page);

  server.Get("/api/devices", [this](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, DevicesJson(workspace_.Devices()));
  });
  server.Put("/api/devices", [this](const httplib::Request& request, httplib::Response& response) {
    if (MediaType(request) != "application/json") throw RequestError{415, kNotJsonOrCsv};
    const std::vector<Workspace::Refusal> refusals =
        workspace_.SetDevices(DevicesText(json::parse(request.body)));
    if (!refusals.empty()) {
      json errors = json::array();
      for (const Workspace::Refusal& refusal : refusals) {
        errors.push_back({{"line", refusal.line}, {"message", refusal.message}});
      }
      Answer(response, 422, json{{"errors", errors}});
      return;
    }
    Answer(response, 200, DevicesJson(workspace_.Devices()));
  });

  server.Get("/api/files", [this](const httplib::Request&, httplib::Response& response) {
    json files = json::array();
    for (const Workspace::FileEntry& file : workspace_.Files()) {
      const std::optional<History::FileInfo> info = history_.File(file.name);
      // A data file of a known category with what the check before a
      // download says of it.
      json check = nullptr;
      if (info && info->kind == kDataKind) {
        const FileCheckResult result =
            CheckDataFile(workspace_.FilePath(file.name, true), cli::CategoryOfTag(info->category));
        json issues = json::array();
        for (const FileCheckIssue& issue : result.issues) {
          issues.push_back({{"line", issue.line}, {"message", issue.message}});
        }
        check = {{"lines", result.lines}, {"refused", result.refused}, {"issues", issues}};
      }
      files.push_back({{"name", file.name},
                       {"size", file.size},
                       {"lines", file.lines},
                       {"category", info ? json(info->category) : json(nullptr)},
                       {"kind", info ? json(info->kind) : json(nullptr)},
                       {"check", check}});
    }
    Answer(response, 200, files);
  });

  server.Post("/api/files", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.get_param_value("name");
    const std::string category = request.get_param_value("category");
    if (MediaType(request) != "text/csv") throw RequestError{415, kNotJsonOrCsv};
    const fs::path target = workspace_.FilePath(name, false);
    std::string tag;
    try {
      tag = std::string(cli::TagOfCategory(cli::CategoryOfTag(category)));
    } catch (const cli::ToolError& e) {
      throw RequestError{400, e.what()};
    }
    // The CSV is built by the command line's `build` from the scratch
    // folder, so its messages name the rows of NAME.csv.
    const std::string csvName = name + ".csv";
    cli::WriteFileBytes((workspace_.Scratch() / csvName).string(), request.body);
    ChildProcess build(settings_.program,
                       {"build", "--category", tag, "--csv", csvName, "-o", target.string()},
                       workspace_.Scratch().string());
    const int exitCode = build.Finish([](const std::string&) {});
    std::error_code ec;
    fs::remove(workspace_.Scratch() / csvName, ec);
    if (exitCode == cli::kExitOk) {
      history_.SetFileCategory(name, tag, kDataKind);
      Answer(
          response, 201,
          json{{"name", name}, {"category", tag}, {"warnings", MessageLines(build.ErrorText())}});
    } else {
      Answer(response, exitCode == cli::kExitRefused ? 422 : 400,
             json{{"errors", MessageLines(build.ErrorText())}});
    }
  });

  server.Get(R"(/api/files/([^/]+)/records)",
             [this](const httplib::Request& request, httplib::Response& response) {
               const std::string name = request.matches[1].str();
               const fs::path path = workspace_.FilePath(name, true);
               std::string category = request.get_param_value("category");
               if (category.empty()) {
                 const std::optional<History::FileInfo> info = history_.File(name);
                 if (!info) throw RequestError{400, kNoCategory};
                 category = info->category;
               }
               try {
                 category = std::string(cli::TagOfCategory(cli::CategoryOfTag(category)));
               } catch (const cli::ToolError& e) {
                 throw RequestError{400, e.what()};
               }
               const std::size_t offset = NumberParameter(request, "offset", 0, SIZE_MAX);
               const std::size_t limit =
                   NumberParameter(request, "limit", kDefaultRecordLimit, kMaxRecordLimit);
               ChildProcess parse(settings_.program, {"parse", "--category", category, "--format",
                                                      "jsonl", path.string()});
               std::size_t total = 0;
               json records = json::array();
               const int exitCode = parse.Finish([&](const std::string& line) {
                 if (line.empty()) return;
                 if (total >= offset && total < offset + limit) {
                   try {
                     records.push_back(json::parse(line));
                   } catch (const json::exception&) {
                     records.push_back(json{{"raw", line}});
                   }
                 }
                 ++total;
               });
               if (exitCode != cli::kExitOk) {
                 Answer(response, 422, json{{"errors", MessageLines(parse.ErrorText())}});
                 return;
               }
               Answer(response, 200,
                      json{{"name", name},
                           {"category", category},
                           {"offset", offset},
                           {"total", total},
                           {"records", records},
                           {"skipped", MessageLines(parse.ErrorText())}});
             });

  server.Post("/api/runs", [this](const httplib::Request& request, httplib::Response& response) {
    if (MediaType(request) != "application/json") throw RequestError{415, kNotJsonOrCsv};
    const json body = json::parse(request.body);
    if (!body.is_object()) throw RequestError{400, "a run is a JSON object"};
    RunRequest run;
    run.command = body.value("command", "");
    run.category = body.value("category", "");
    run.file = body.value("file", "");
    if (body.contains("devices") && body["devices"].is_array()) {
      for (const json& name : body["devices"]) run.devices.push_back(name.get<std::string>());
    } else if (body.contains("devices") && body["devices"] != "all") {
      throw RequestError{400, "devices: a list of names or \"all\""};
    }
    const long long parallel = body.value("parallel", 0LL);
    const long long retries = body.value("retries", 0LL);
    if (parallel < 0 || parallel > 100000) throw RequestError{400, "parallel: 0 to 100000"};
    if (retries < 0 || retries > 1000) throw RequestError{400, "retries: out of range"};
    run.parallel = static_cast<std::size_t>(parallel);
    run.retries = static_cast<unsigned>(retries);
    if (body.contains("retry_delay")) run.retryDelay = body["retry_delay"].get<double>();
    const std::int64_t id = runs_.Start(run);
    Answer(response, 202, json{{"id", id}});
  });

  server.Get("/api/runs", [this](const httplib::Request& request, httplib::Response& response) {
    const std::size_t limit =
        NumberParameter(request, "limit", kDefaultHistoryLimit, kMaxHistoryLimit);
    json runs = json::array();
    for (const RunRecord& run : history_.Runs(request.get_param_value("device"),
                                              request.get_param_value("outcome"), limit)) {
      std::optional<RunRecord> full = history_.Run(run.id);
      runs.push_back(RunJson(full ? *full : run));
    }
    Answer(response, 200, runs);
  });

  server.Get(R"(/api/runs/(\d{1,18}))",
             [this](const httplib::Request& request, httplib::Response& response) {
               const std::int64_t id = std::stoll(request.matches[1].str());
               if (const std::optional<std::string> live = runs_.Live(id)) {
                 response.set_content(*live, "application/json");
                 return;
               }
               const std::optional<RunRecord> run = history_.Run(id);
               if (!run) throw RequestError{404, kNoSuchRun + std::to_string(id)};
               Answer(response, 200, RunDocument(*run));
             });

  server.Post(R"(/api/runs/(\d{1,18})/stop)",
              [this](const httplib::Request& request, httplib::Response& response) {
                const std::int64_t id = std::stoll(request.matches[1].str());
                if (!runs_.Stop(id)) {
                  if (!history_.Run(id)) throw RequestError{404, kNoSuchRun + std::to_string(id)};
                  throw RequestError{409, kNotRunning + std::to_string(id)};
                }
                Answer(response, 202, json{{"id", id}, {"stopping", true}});
              });

  server.Get(R"(/api/runs/(\d{1,18})/events)", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
    const std::int64_t id = std::stoll(request.matches[1].str());
    std::vector<std::uint64_t> probe;
    if (!runs_.Changes(id, probe, 0)) {
      const std::optional<RunRecord> run = history_.Run(id);
      if (!run) throw RequestError{404, kNoSuchRun + std::to_string(id)};
      response.set_content("event: end\ndata: " + Text(json{{"outcome", run->outcome}}) + "\n\n",
                           "text/event-stream");
      return;
    }
    auto seen = std::make_shared<std::vector<std::uint64_t>>();
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    response.set_chunked_content_provider(
        "text/event-stream", [this, id, seen, last](std::size_t, httplib::DataSink& sink) {
          // At most one event each interval: a run of 1,000 devices sends
          // what changed since, not a message per line.
          const auto next = *last + std::chrono::milliseconds(kEventIntervalMs);
          const std::optional<RunProgress> progress = runs_.Changes(id, *seen, 1000, next);
          *last = std::chrono::steady_clock::now();
          if (!progress) return false;
          json changed = json::array();
          for (const auto& [index, state] : progress->changed) {
            json item = {{"i", index},
                         {"device", state.device},
                         {"state", state.state},
                         {"count", state.count},
                         {"total", state.total}};
            if (state.ok) {
              item["ok"] = *state.ok;
              item["reason"] = state.reason;
            }
            changed.push_back(std::move(item));
          }
          std::string event = "event: progress\ndata: " +
                              Text(json{{"seconds", progress->seconds},
                                        {"lines", progress->lines},
                                        {"devices", progress->devices},
                                        {"changed", changed}}) +
                              "\n\n";
          if (progress->ended) {
            event += "event: end\ndata: " + Text(json{{"outcome", progress->outcome}}) + "\n\n";
          }
          if (!sink.write(event.data(), event.size())) return false;
          if (progress->ended) sink.done();
          return true;
        });
  });
}

}  // namespace yot::console
