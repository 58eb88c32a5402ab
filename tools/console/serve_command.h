// yotsync serve: the console in the browser for the people who run the shop.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace yot::console {

struct ServeArguments {
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT, [IPv6]:PORT; port 0: a free one
  std::string workspace = ".";
  std::string token;        // --token: seen by every local user in the process list
  bool tokenGiven = false;  // --token was given (an empty one is refused)
  std::string tokenFile;    // --token-file: the token is the file's first line
  bool tokenFileGiven = false;
};

// The options of `yotsync serve` on its subcommand.
void AddServeOptions(CLI::App& command, ServeArguments& arguments);
// Serves the console until Ctrl-C (SIGINT, SIGTERM): running exchanges are
// stopped as the command line's Ctrl-C stops them, recorded as interrupted,
// then the console ends with exit code 0.
int RunServe(const ServeArguments& arguments);

}  // namespace yot::console
