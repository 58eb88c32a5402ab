// The subcommands of the yotsync tool, each a function that main calls once
// its arguments are parsed. Each returns the tool's exit code and throws
// ToolError for faults of the tool's own.
#pragma once

#include <string>

namespace yot::cli {

struct BuildArguments {
  std::string category;  // tag
  std::string csvPath;
  std::string outputPath;
};
// A CSV file (header row of field numbers) into a download data file.
int RunBuild(const BuildArguments& arguments);

struct ParseArguments {
  std::string category;  // tag
  std::string filePath;
  std::string format = "csv";  // csv, tsv or jsonl
};
// An uploaded file's records, sub-items included, on stdout.
int RunParse(const ParseArguments& arguments);

enum class ConstantSection { kAll, kELanguage, kC };
// The declaration text, or one section of it, on stdout.
int RunConstants(ConstantSection section);

struct DeviceArguments {
  std::string listen;   // ADDR:PORT, :PORT or ADDR; empty for 127.0.0.1 and an ephemeral port
  std::string dataDir;  // empty: records are not kept between runs
};
// The device simulator in the foreground until SIGINT or SIGTERM (Ctrl-C).
int RunDevice(const DeviceArguments& arguments);

}  // namespace yot::cli
