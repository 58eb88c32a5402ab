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

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_process.h"
#include "file_check.h"
#include "io/error_output.h"
#include "io/output_file.h"
#include "io/tool_support.h"
#include "runs/retry_policy.h"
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
constexpr const char* kBadPort = "port: a whole number from 1 to 65535";
constexpr const char* kAddressHoldsMore =
    "address: an address alone (its port goes in \"port\"): '";
constexpr const char* kNameNotKept =
    "name: a name without spaces, '#' or line ends, as devices.txt holds it: '";
constexpr const char* kNoDevicesGiven =
    "devices: a list of device names, or \"all\" for every device of the list";
constexpr const char* kNoSuchRun = "no such run: ";
constexpr const char* kNotRunning = "the run is not running: ";
constexpr const char* kNoCategory = "the file's category is not known: give ?category=TAG";
constexpr const char* kNotFound = "no such page or call";
constexpr const char* kTooLarge = "the request body is larger than the console takes";
constexpr const char* kDataKind = "data";
#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
constexpr const char* kFieldsName = "fields.json";
constexpr const char* kBadFieldMap =
    "fields: names and field numbers, as {\"Item\": 2, \"Name\": 4} or \"Item=2, Name=4\"";
constexpr const char* kBadFieldName =
    "a field's name is 1 to 40 characters, not a number, without , ; = \" or control characters: ";
constexpr const char* kBadFieldNumber = "a field number is a whole number from 1 to 200: ";
constexpr const char* kFieldNamedTwice = "named twice: ";
constexpr long long kMostFieldNumber = 200;
constexpr std::size_t kMostFieldNameBytes = 40;
constexpr const char* kBuildGoingOn = "this file is being built by another request: ";
constexpr const char* kAText = ": a text";
constexpr const char* kBadRetryDelay = "retry_delay: a number of seconds";
constexpr const char* kBodyUnread = "the request body could not be read whole";
constexpr const char* kTooManyConnections =
    "refused: this address holds too many connections to the console at once";
constexpr const char* kRetryLine = "retry: 2000\n";
constexpr long long kMaxParallel = 100000;
// The largest whole number a run's setting is read as before the library
// checks its range.
constexpr long long kMostWholeSetting = 4294967295;
constexpr int kEventIntervalMs = 250;
// The connections of one client at once; beyond, it is told 503.
constexpr std::size_t kMostConnectionsPerClient = sizeof(void*) == 4 ? 400 : 768;
constexpr time_t kReadTimeoutSeconds = 10;
constexpr time_t kWriteTimeoutSeconds = 10;
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 1000;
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
  // The tool's name before a message of its own says nothing to the operator.
  static const std::string kToolPrefix = "yotsync: ";
  json lines = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind(kToolPrefix, 0) == 0) line.erase(0, kToolPrefix.size());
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

// The hosts-file text of a PUT /api/devices body: the text as given, or
// the JSON entries one a line. An entry that devices.txt cannot hold as it
// is (a name with '#', a space or a line end, an address with a port or
// brackets) is refused with its number, never rewritten.
std::string DevicesText(const json& body, std::vector<Workspace::Refusal>& refusals) {
  if (body.is_object() && body.contains("hosts") && body["hosts"].is_string()) {
    return body["hosts"].get<std::string>();
  }
  if (!body.is_array()) throw RequestError{400, kBadDevices};
  std::vector<cli::DeviceEntry> devices;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const json& item = body[i];
    const std::string entry = "entry " + std::to_string(i + 1) + ": ";
    if (!item.is_object() || !item.contains("address") || !item["address"].is_string() ||
        (item.contains("name") && !item["name"].is_string() && !item["name"].is_null())) {
      throw RequestError{400, entry + kBadDevices};
    }
    cli::DeviceEntry device;
    device.host = item["address"].get<std::string>();
    if (item.contains("port")) {
      if (!item["port"].is_number_integer()) throw RequestError{400, entry + kBadPort};
      const long long port = item["port"].get<long long>();
      if (port < 1 || port > 65535) throw RequestError{400, entry + kBadPort};
      device.port = static_cast<std::uint16_t>(port);
    }
    if (item.contains("name") && item["name"].is_string()) {
      device.name = item["name"].get<std::string>();
    }
    // The address alone, as --host reads it: a port or brackets in it are
    // the entry's fault, not a second port.
    std::string refusal;
    try {
      // An IPv6 address is given bare; --host reads it in brackets.
      const bool v6 = std::count(device.host.begin(), device.host.end(), ':') > 1;
      const cli::DeviceEntry alone =
          cli::ParseHostOption(v6 ? "[" + device.host + "]" : device.host);
      if (alone.host != device.host || alone.port != cli::kDefaultDevicePort ||
          device.host.find_first_of("[] \t#") != std::string::npos) {
        refusal = kAddressHoldsMore + device.host + "'";
      }
    } catch (const cli::ToolError& e) {
      refusal = e.what();
    }
    // The line written and read back by the --hosts rules is the entry.
    if (refusal.empty()) {
      try {
        const std::vector<cli::DeviceEntry> back =
            cli::ParseHostsText(cli::HostsText({device}), kDeviceListName);
        if (back.size() != 1 || back[0].host != device.host || back[0].port != device.port ||
            back[0].name != device.name) {
          refusal = kNameNotKept + cli::EscapeBytes(device.name) + "'";
        }
      } catch (const cli::ToolError&) {
        refusal = kNameNotKept + cli::EscapeBytes(device.name) + "'";
      }
    }
    if (!refusal.empty()) refusals.push_back({i + 1, entry + refusal});
    devices.push_back(std::move(device));
  }
  return cli::HostsText(devices);
}

// A run of the history's list: its counts, not its devices (those come
// with GET /api/runs/ID).
json RunJson(const RunRecord& run) {
  return {{"id", run.id},
          {"command", run.command},
          {"category", run.category},
          {"file", run.file},
          {"started", run.started},
          {"ended", run.ended},
          {"outcome", run.outcome},
          {"message", run.message},
          {"warnings", WarningLines(run.warnings)},
          {"deviceCount", run.deviceCount},
          {"ok", run.okCount},
          {"failed", run.deviceCount - run.okCount}};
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

// ---- the calls of the API, one function each, behind the guards

}  // namespace

// What every call may use: the workspace, its history and runs, the tool
// itself, and the names being built now.
struct ConsoleApi {
  Workspace& workspace;
  History& history;
  ConsoleRuns& runs;
  const ServerSettings& settings;
  std::mutex mutex;
  std::set<std::string> building;  // lowered names, as Windows compares them
  std::uint64_t scratchNumber = 0;
};

void ConsoleApiDeleter::operator()(ConsoleApi* api) const { delete api; }

namespace {

// A request with its body, read under the console's cap.
struct Call {
  const httplib::Request& request;
  std::string body;
};

using RouteHandler = void (*)(ConsoleApi&, const Call&, httplib::Response&);
struct Route {
  const char* method;
  const char* pattern;
  RouteHandler handler;
};

std::int64_t RunId(const Call& call) { return std::stoll(call.request.matches[1].str()); }

void ListDevices(ConsoleApi& api, const Call&, httplib::Response& response) {
  Answer(response, 200, DevicesJson(api.workspace.Devices()));
}

void SaveDevices(ConsoleApi& api, const Call& call, httplib::Response& response) {
  if (MediaType(call.request) != "application/json") throw RequestError{415, kNotJsonOrCsv};
  std::vector<Workspace::Refusal> refusals;
  const std::string text = DevicesText(json::parse(call.body), refusals);
  if (refusals.empty()) refusals = api.workspace.SetDevices(text);
  if (!refusals.empty()) {
    json errors = json::array();
    for (const Workspace::Refusal& refusal : refusals) {
      errors.push_back({{"line", refusal.line}, {"message", refusal.message}});
    }
    Answer(response, 422, json{{"errors", errors}});
    return;
  }
  Answer(response, 200, DevicesJson(api.workspace.Devices()));
}

void ListFiles(ConsoleApi& api, const Call&, httplib::Response& response) {
  json files = json::array();
  for (const Workspace::FileEntry& file : api.workspace.Files()) {
    const std::optional<History::FileInfo> info = api.history.File(file.name);
    // A data file of a known category with what the check before a
    // download says of it.
    json check = nullptr;
    if (info && info->kind == kDataKind) {
      const FileCheckResult result =
          CheckDataFile(api.workspace.ReadPath(file.name), cli::CategoryOfTag(info->category));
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
}

// A name the build's messages may carry: a plain file name of at most 255
// bytes, no path, no control bytes, not starting with '.'.
bool PlainSourceName(const std::string& name) {
  // The Win32 tool takes its arguments in the system's code page: ASCII
  // names only there.
  constexpr unsigned kLargestByte = kWindows ? 0x7E : 0xFF;
  return !name.empty() && name.size() <= 255 && name[0] != '.' &&
         std::none_of(name.begin(), name.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F || byte > kLargestByte ||
                  std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
         });
}

// ---- the shop's own names of the fields, per category (.console/fields.json)

fs::path FieldsPath(ConsoleApi& api) { return api.workspace.Scratch() / kFieldsName; }

// Every category's names as stored: {"PLU": {"Item": 2, ...}}; {} when none.
json StoredFields(ConsoleApi& api) {
  std::error_code ec;
  if (!fs::exists(FieldsPath(api), ec)) return json::object();
  try {
    json stored = json::parse(cli::ReadFileBytes(FieldsPath(api).string()));
    return stored.is_object() ? stored : json::object();
  } catch (const std::exception&) {
    return json::object();
  }
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The names of one category checked: "Item=2, Name=4" or {"Item": 2}.
json FieldMap(const json& given) {
  json pairs = json::object();
  if (given.is_string()) {
    const std::string text = given.get<std::string>();
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(',', start), text.size());
      const std::string item = Trimmed(text.substr(start, end - start));
      start = end + 1;
      if (item.empty()) continue;
      const std::size_t equals = item.find('=');
      if (equals == std::string::npos) throw RequestError{400, kBadFieldMap};
      const std::string number = Trimmed(item.substr(equals + 1));
      if (number.empty() || number.size() > 3 ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw RequestError{400, kBadFieldNumber + number};
      }
      pairs[Trimmed(item.substr(0, equals))] = std::stoll(number);
    }
  } else if (given.is_object()) {
    pairs = given;
  } else {
    throw RequestError{400, kBadFieldMap};
  }
  std::set<std::string> names;
  std::set<long long> numbers;
  for (const auto& [name, number] : pairs.items()) {
    const bool digits =
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (name.empty() || name.size() > kMostFieldNameBytes || digits ||
        std::any_of(name.begin(), name.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                 std::string_view(",;=\"").find(c) != std::string_view::npos;
        })) {
      throw RequestError{400, kBadFieldName + name};
    }
    if (!number.is_number_integer() || number.get<long long>() < 1 ||
        number.get<long long>() > kMostFieldNumber) {
      throw RequestError{400, kBadFieldNumber + number.dump()};
    }
    std::string lowered = name;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!names.insert(lowered).second) throw RequestError{400, kFieldNamedTwice + name};
    if (!numbers.insert(number.get<long long>()).second) {
      throw RequestError{400, kFieldNamedTwice + std::to_string(number.get<long long>())};
    }
  }
  return pairs;
}

void ListFields(ConsoleApi& api, const Call&, httplib::Response& response) {
  std::lock_guard<std::mutex> lock(api.mutex);
  Answer(response, 200, StoredFields(api));
}

void SaveFields(ConsoleApi& api, const Call& call, httplib::Response& response) {
  if (MediaType(call.request) != "application/json") throw RequestError{415, kNotJsonOrCsv};
  const json body = json::parse(call.body);
  if (!body.is_object() || !body.contains("category") || !body["category"].is_string() ||
      !body.contains("fields")) {
    throw RequestError{400, kBadFieldMap};
  }
  std::string tag;
  try {
    tag = std::string(cli::TagOfCategory(cli::CategoryOfTag(body["category"].get<std::string>())));
  } catch (const cli::ToolError& e) {
    throw RequestError{400, e.what()};
  }
  const json pairs = FieldMap(body["fields"]);
  std::lock_guard<std::mutex> lock(api.mutex);
  json stored = StoredFields(api);
  if (pairs.empty()) {
    stored.erase(tag);
  } else {
    stored[tag] = pairs;
  }
  cli::WriteFileBytes(FieldsPath(api).string(), Text(stored));
  Answer(response, 200, stored);
}

// UTF-16 text (little or big endian) as UTF-8 and back, for a header row.
std::string Utf8OfUtf16(std::string_view bytes, bool little) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = [&](std::size_t at) {
      const auto a = static_cast<unsigned char>(bytes[at]);
      const auto b = static_cast<unsigned char>(bytes[at + 1]);
      return little ? static_cast<std::uint32_t>(a | (b << 8))
                    : static_cast<std::uint32_t>((a << 8) | b);
    };
    std::uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// ASCII text (the numbers and delimiters the header row becomes) as UTF-16.
std::string Utf16OfAscii(const std::string& text, bool little) {
  std::string bytes;
  for (const char c : text) {
    bytes += little ? c : '\0';
    bytes += little ? '\0' : c;
  }
  return bytes;
}

// The CSV with the names of its header row given as their field numbers,
// by the workspace's names of `tag`; the rest of the bytes as they are. A
// header row of a name no map holds is left alone (the build tells which).
std::string NumberedHeader(ConsoleApi& api, const std::string& tag, const std::string& csv) {
  json map;
  {
    std::lock_guard<std::mutex> lock(api.mutex);
    const json stored = StoredFields(api);
    if (!stored.contains(tag) || !stored[tag].is_object() || stored[tag].empty()) return csv;
    map = stored[tag];
  }
  const bool utf16le = csv.rfind("\xFF\xFE", 0) == 0;
  const bool utf16be = csv.rfind("\xFE\xFF", 0) == 0;
  const bool utf8bom = csv.rfind("\xEF\xBB\xBF", 0) == 0;
  std::size_t begin = utf16le || utf16be ? 2 : utf8bom ? 3 : 0;
  std::size_t end = begin;
  if (utf16le || utf16be) {
    while (end + 1 < csv.size() &&
           !(csv[end + (utf16le ? 0 : 1)] == '\n' && csv[end + (utf16le ? 1 : 0)] == '\0')) {
      end += 2;
    }
  } else {
    end = std::min(csv.find('\n', begin), csv.size());
  }
  std::string header = utf16le || utf16be
                           ? Utf8OfUtf16(std::string_view(csv).substr(begin, end - begin), utf16le)
                           : csv.substr(begin, end - begin);
  std::string lineEnd;
  if (!header.empty() && header.back() == '\r') {
    header.pop_back();
    lineEnd = "\r";
  }
  const char delimiter =
      header.find('\t') != std::string::npos                                           ? '\t'
      : header.find(',') == std::string::npos && header.find(';') != std::string::npos ? ';'
                                                                                       : ',';
  std::string numbered;
  bool changed = false;
  std::size_t start = 0;
  while (start <= header.size()) {
    const std::size_t cut = std::min(header.find(delimiter, start), header.size());
    std::string cell = header.substr(start, cut - start);
    std::string name = Trimmed(cell);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    for (const auto& [known, number] : map.items()) {
      std::string a = known;
      std::string b = name;
      for (char& c : a) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      for (char& c : b) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (a == b) {
        cell = std::to_string(number.get<long long>());
        changed = true;
        break;
      }
    }
    numbered += cell;
    if (cut < header.size()) numbered += delimiter;
    start = cut + 1;
  }
  if (!changed) return csv;
  numbered += lineEnd;
  // Numbers and delimiters are ASCII; a name left as it was may not be: the
  // row is written in the file's own encoding.
  const bool ascii = std::all_of(numbered.begin(), numbered.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if ((utf16le || utf16be) && !ascii) return csv;
  return csv.substr(0, begin) + (utf16le || utf16be ? Utf16OfAscii(numbered, utf16le) : numbered) +
         csv.substr(end);
}

// One build of a name at a time: a second one while the first goes on is
// told 409, so that the file is the one build's whole.
class BuildClaim {
 public:
  BuildClaim(ConsoleApi& api, const std::string& name) : api_(api) {
    std::string lowered = name;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard<std::mutex> lock(api_.mutex);
    if (!api_.building.insert(lowered).second) throw RequestError{409, kBuildGoingOn + name};
    name_ = lowered;
    number_ = ++api_.scratchNumber;
  }
  ~BuildClaim() {
    std::lock_guard<std::mutex> lock(api_.mutex);
    api_.building.erase(name_);
  }
  BuildClaim(const BuildClaim&) = delete;
  BuildClaim& operator=(const BuildClaim&) = delete;
  // A scratch name of this build's own.
  std::uint64_t Number() const { return number_; }

 private:
  ConsoleApi& api_;
  std::string name_;
  std::uint64_t number_ = 0;
};

void BuildFile(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const std::string name = call.request.get_param_value("name");
  const std::string category = call.request.get_param_value("category");
  if (MediaType(call.request) != "text/csv") throw RequestError{415, kNotJsonOrCsv};
  const fs::path target = api.workspace.WritePath(name);
  std::string tag;
  try {
    tag = std::string(cli::TagOfCategory(cli::CategoryOfTag(category)));
  } catch (const cli::ToolError& e) {
    throw RequestError{400, e.what()};
  }
  const BuildClaim claim(api, name);
  // The CSV is built by the command line's `build` from the scratch
  // folder, so its messages name the rows of NAME.csv; each build has a
  // folder of its own there.
  const fs::path folder =
      api.workspace.Scratch() / (kBuildFolderPrefix + std::to_string(claim.Number()));
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // The messages name the operator's own file (?source=, the name of the
  // file chosen in the page) when it is a plain name; else NAME.csv.
  std::string csvName = call.request.get_param_value("source");
  if (!PlainSourceName(csvName)) csvName = name + ".csv";
  // A header row of the shop's own names becomes one of field numbers.
  cli::WriteFileBytes((folder / csvName).string(), NumberedHeader(api, tag, call.body));
  ChildProcess build(api.settings.program,
                     {"build", "--category", tag, "--csv", csvName, "-o", target.string()},
                     folder.string());
  const int exitCode = build.Finish([](const std::string&) {});
  fs::remove_all(folder, ec);
  if (exitCode == cli::kExitOk) {
    api.history.SetFileCategory(name, tag, kDataKind);
    Answer(response, 201,
           json{{"name", name}, {"category", tag}, {"warnings", MessageLines(build.ErrorText())}});
  } else {
    Answer(response, exitCode == cli::kExitRefused ? 422 : 400,
           json{{"errors", MessageLines(build.ErrorText())}});
  }
}

void FileRecords(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const httplib::Request& request = call.request;
  const std::string name = request.matches[1].str();
  const fs::path path = api.workspace.ReadPath(name);
  std::string category = request.get_param_value("category");
  if (category.empty()) {
    const std::optional<History::FileInfo> info = api.history.File(name);
    if (!info) throw RequestError{400, kNoCategory};
    category = info->category;
  }
  try {
    category = std::string(cli::TagOfCategory(cli::CategoryOfTag(category)));
  } catch (const cli::ToolError& e) {
    throw RequestError{400, e.what()};
  }
  const std::size_t offset = NumberParameter(request, "offset", 0, SIZE_MAX);
  const std::size_t limit = NumberParameter(request, "limit", kDefaultRecordLimit, kMaxRecordLimit);
  ChildProcess parse(api.settings.program,
                     {"parse", "--category", category, "--format", "jsonl", path.string()});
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
}

// A whole number in [least, most] or absent; 400 naming the field.
long long WholeField(const json& body, const char* field, long long fallback, long long least,
                     long long most) {
  if (!body.contains(field)) return fallback;
  const json& value = body[field];
  if (!value.is_number_integer() || value.get<long long>() < least ||
      value.get<long long>() > most) {
    throw RequestError{400, std::string(field) + ": a whole number from " + std::to_string(least) +
                                " to " + std::to_string(most)};
  }
  return value.get<long long>();
}

void StartRun(ConsoleApi& api, const Call& call, httplib::Response& response) {
  if (MediaType(call.request) != "application/json") throw RequestError{415, kNotJsonOrCsv};
  const json body = json::parse(call.body);
  if (!body.is_object()) throw RequestError{400, "a run is a JSON object"};
  RunRequest run;
  for (const auto& [field, target] : {std::pair<const char*, std::string*>{"command", &run.command},
                                      {"category", &run.category},
                                      {"file", &run.file}}) {
    if (!body.contains(field)) continue;
    if (!body[field].is_string()) throw RequestError{400, std::string(field) + kAText};
    *target = body[field].get<std::string>();
  }
  // Every device only when asked for by "all": a missing list, an empty
  // one or names of no device are refused, never taken as every device.
  const json devices = body.value("devices", json());
  if (devices == "all") {
    run.allDevices = true;
  } else if (devices.is_array() && !devices.empty()) {
    for (const json& name : devices) {
      if (!name.is_string()) throw RequestError{400, kNoDevicesGiven};
      run.devices.push_back(name.get<std::string>());
    }
  } else {
    throw RequestError{400, kNoDevicesGiven};
  }
  // The values' kinds here, each refusal naming its field; their ranges are
  // the library's fleet's, as on the command line (ConsoleRuns::Start).
  run.parallel = static_cast<std::size_t>(WholeField(body, "parallel", 0, 0, kMaxParallel));
  run.retries = static_cast<unsigned>(WholeField(body, "retries", 0, 0, kMostWholeSetting));
  if (body.contains("retry_delay")) {
    const json& delay = body["retry_delay"];
    if (!delay.is_number()) throw RequestError{400, kBadRetryDelay};
    run.retryDelay = delay.get<double>();
  }
  const std::int64_t id = api.runs.Start(run);
  Answer(response, 202, json{{"id", id}});
}

void ListRuns(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const httplib::Request& request = call.request;
  const std::size_t limit =
      NumberParameter(request, "limit", kDefaultHistoryLimit, kMaxHistoryLimit);
  json runs = json::array();
  for (const RunRecord& run : api.history.Runs(request.get_param_value("device"),
                                               request.get_param_value("outcome"), limit)) {
    // A run whose end the history could not take yet: as it ended, with why.
    std::string problem;
    if (const std::optional<RunRecord> unrecorded = api.runs.Unrecorded(run.id, problem)) {
      RunRecord shown = *unrecorded;
      shown.deviceCount = static_cast<std::int64_t>(shown.devices.size());
      shown.okCount = std::count_if(shown.devices.begin(), shown.devices.end(),
                                    [](const DeviceOutcome& d) { return d.ok; });
      json item = RunJson(shown);
      item["historyProblem"] = problem;
      runs.push_back(std::move(item));
      continue;
    }
    runs.push_back(RunJson(run));
  }
  Answer(response, 200, runs);
}

void ShowRun(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const std::int64_t id = RunId(call);
  if (const std::optional<std::string> live = api.runs.Live(id)) {
    response.set_content(*live, "application/json");
    return;
  }
  // A result the history could not take yet is shown from memory, with why.
  std::string problem;
  if (const std::optional<RunRecord> unrecorded = api.runs.Unrecorded(id, problem)) {
    json document = RunDocument(*unrecorded);
    document["historyProblem"] = problem;
    Answer(response, 200, document);
    return;
  }
  const std::optional<RunRecord> run = api.history.Run(id);
  if (!run) throw RequestError{404, kNoSuchRun + std::to_string(id)};
  Answer(response, 200, RunDocument(*run));
}

void StopRun(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const std::int64_t id = RunId(call);
  if (!api.runs.Stop(id)) {
    if (!api.history.Run(id)) throw RequestError{404, kNoSuchRun + std::to_string(id)};
    throw RequestError{409, kNotRunning + std::to_string(id)};
  }
  Answer(response, 202, json{{"id", id}, {"stopping", true}});
}

// An event of the stream: its name, its id (the run's version, so that a
// client that reconnects is known to have seen up to it) and its data.
std::string Event(const char* name, std::uint64_t id, const json& data) {
  return "id: " + std::to_string(id) + "\nevent: " + name + "\ndata: " + Text(data) + "\n\n";
}

void RunEvents(ConsoleApi& api, const Call& call, httplib::Response& response) {
  const std::int64_t id = RunId(call);
  std::vector<std::uint64_t> probe;
  if (!api.runs.Changes(id, probe, 0)) {
    const std::optional<RunRecord> run = api.history.Run(id);
    if (!run) throw RequestError{404, kNoSuchRun + std::to_string(id)};
    response.set_content(std::string(kRetryLine) + Event("end", 0, json{{"outcome", run->outcome}}),
                         "text/event-stream");
    return;
  }
  // Each stream starts from nothing seen: its first event holds every
  // device, also after a reconnection.
  auto seen = std::make_shared<std::vector<std::uint64_t>>();
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  auto first = std::make_shared<bool>(true);
  ConsoleRuns* runs = &api.runs;
  response.set_chunked_content_provider(
      "text/event-stream", [runs, id, seen, last, first](std::size_t, httplib::DataSink& sink) {
        // At most one event each interval: a run of 1,000 devices sends
        // what changed since, not a message per line.
        const auto next = *last + std::chrono::milliseconds(kEventIntervalMs);
        const std::optional<RunProgress> progress = runs->Changes(id, *seen, 1000, next);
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
        std::string event = *first ? kRetryLine : "";
        *first = false;
        event += Event("progress", progress->version,
                       json{{"seconds", progress->seconds},
                            {"lines", progress->lines},
                            {"devices", progress->devices},
                            {"changed", changed}});
        if (progress->ended) {
          event += Event("end", progress->version, json{{"outcome", progress->outcome}});
        }
        if (!sink.write(event.data(), event.size())) return false;
        if (progress->ended) sink.done();
        return true;
      });
}

// The calls of the API; the page's assets are served beside them.
constexpr Route kRoutes[] = {
    {"GET", "/api/devices", ListDevices},
    {"PUT", "/api/devices", SaveDevices},
    {"GET", "/api/fields", ListFields},
    {"PUT", "/api/fields", SaveFields},
    {"GET", "/api/files", ListFiles},
    {"POST", "/api/files", BuildFile},
    {"GET", R"(/api/files/([^/]+)/records)", FileRecords},
    {"POST", "/api/runs", StartRun},
    {"GET", "/api/runs", ListRuns},
    {"GET", R"(/api/runs/(\d{1,18}))", ShowRun},
    {"POST", R"(/api/runs/(\d{1,18})/stop)", StopRun},
    {"GET", R"(/api/runs/(\d{1,18})/events)", RunEvents},
};

// The body of a request that changes something, at most kMaxBodyBytes
// whether sized or chunked (413 beyond, unread); a request with neither a
// length nor chunks has none (a bare `curl -X POST`).
std::string ReadBody(const httplib::Request& request, const httplib::ContentReader& reader) {
  const bool chunked =
      request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  if (!chunked && !request.has_header("Content-Length")) return "";
  if (!chunked) {
    const std::string length = request.get_header_value("Content-Length");
    if (length.size() > 18 || std::stoull("0" + length) > kMaxBodyBytes) {
      throw RequestError{413, kTooLarge};
    }
  }
  std::string body;
  bool tooLarge = false;
  const bool read = reader([&](const char* data, std::size_t length) {
    if (body.size() + length > kMaxBodyBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLarge) throw RequestError{413, kTooLarge};
  if (!read) throw RequestError{400, kBodyUnread};
  return body;
}

// Threads for the connections, made as they are needed up to `most`: an
// idle, slow or watching client holds one of many, never the few every
// other request waits for. Beyond `most`, connections wait their turn.
class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t most, std::function<void()> connectionEnded)
      : most_(most), ended_(std::move(connectionEnded)) {}
  ~ConnectionPool() override { shutdown(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void enqueue(std::function<void()> connection) override {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(connection));
    if (idle_ < waiting_.size() && threads_.size() < most_) {
      threads_.emplace_back([this] { Work(); });
    }
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (waiting_.empty()) return;
      std::function<void()> connection = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      connection();
      ended_();
      lock.lock();
    }
  }

  const std::size_t most_;
  const std::function<void()> ended_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The connections each client holds (counted from its first request, on
// the thread that serves the connection), so that one client cannot take
// every thread.
class ClientCounts {
 public:
  explicit ClientCounts(std::size_t most) : most_(most) {}
  // False when this connection would be the client's one too many.
  bool Enter(const std::string& client) {
    Slot& slot = CurrentSlot();
    if (slot.owner == this) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& count = counts_[client];
    if (count >= most_) {
      if (count == 0) counts_.erase(client);
      return false;
    }
    ++count;
    slot = {this, client};
    return true;
  }
  // The connection served on this thread ended.
  void Leave() {
    Slot& slot = CurrentSlot();
    if (slot.owner != this) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts_.find(slot.client);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
    slot = {};
  }

 private:
  struct Slot {
    const ClientCounts* owner = nullptr;
    std::string client;
  };
  static Slot& CurrentSlot() {
    thread_local Slot slot;
    return slot;
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
};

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
      server_(std::make_unique<httplib::Server>()),
      api_(new ConsoleApi{workspace_, history_, runs_, settings_, {}, {}, 0}) {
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
  // A client that sends nothing, or a request a byte at a time, is let go
  // after these; an idle kept-alive connection sooner.
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  auto clients = std::make_shared<ClientCounts>(kMostConnectionsPerClient);
  server.new_task_queue = [clients] {
    return new ConnectionPool(kMostConnections, [clients] { clients->Leave(); });
  };
  server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});

  server.set_pre_routing_handler([this, clients](const httplib::Request& request,
                                                 httplib::Response& response) {
    if (!clients->Enter(request.remote_addr)) {
      response.set_header("Connection", "close");
      Refuse(response, 503, kTooManyConnections);
      return httplib::Server::HandlerResponse::Handled;
    }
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
      if (request.has_header("Content-Type") && type != "application/json" && type != "text/csv") {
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

  ConsoleApi* api = api_.get();
  for (const Route& route : kRoutes) {
    const RouteHandler handler = route.handler;
    const std::string method = route.method;
    if (method == "GET") {
      server.Get(route.pattern,
                 [api, handler](const httplib::Request& request, httplib::Response& response) {
                   handler(*api, Call{request, {}}, response);
                 });
      continue;
    }
    // A call that changes something reads its body itself, under the cap.
    const auto withBody = [api, handler](const httplib::Request& request,
                                         httplib::Response& response,
                                         const httplib::ContentReader& reader) {
      handler(*api, Call{request, ReadBody(request, reader)}, response);
    };
    if (method == "POST") {
      server.Post(route.pattern, withBody);
    } else {
      server.Put(route.pattern, withBody);
    }
  }
}

}  // namespace yot::console
