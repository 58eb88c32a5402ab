// The tool's subcommands as one table: each entry names its subcommand, gives
// its line of --help and adds its options to it, returning what runs once the
// arguments are parsed. main adds them in the table's order (the order of
// --help) and runs the one given.
#pragma once

#include <functional>
#include <span>

namespace CLI {
class App;
}

namespace yot::cli {

// What a subcommand does once its arguments are parsed: the tool's exit code.
using CommandRun = std::function<int()>;

struct Command {
  const char* name;
  const char* description;
  // Adds the subcommand's options, bound to arguments the returned run owns.
  CommandRun (*addOptions)(CLI::App& command);
};

// Every subcommand, in the order of --help.
std::span<const Command> Commands();

}  // namespace yot::cli
