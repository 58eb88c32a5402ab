// Unknown names on the command line and the number options' values.
#include "io/option_checks.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "io/address_text.h"
#include "io/tool_support.h"

namespace yot::cli {
namespace {

constexpr const char* kUnknownSubcommand = "unknown subcommand '";
constexpr const char* kUnknownOption = "unknown option '";
constexpr const char* kNotWhole = "' is not a whole number from ";
constexpr const char* kNotNumber = "' is not a number from ";
constexpr const char* kTo = " to ";

std::string Subcommands(const CLI::App& app) {
  std::string names;
  // The filter accepts everything on purpose: called without one, get_subcommands returns the
  // subcommands already parsed, not those defined.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// The option an argument names: "--name" of "--name=value", "-o" of "-ofile".
std::string OptionName(std::string_view argument, bool& valueAttached) {
  if (argument.starts_with("--")) {
    const std::size_t equals = argument.find('=');
    valueAttached = equals != std::string_view::npos;
    // Without an equals sign, find returns npos and substr keeps the whole argument: "--max=5"
    // gives "--max" with its value attached, "--max" gives itself with none.
    return std::string(argument.substr(0, equals));
  }
  valueAttached = argument.size() > 2;
  return std::string(argument.substr(0, 2));
}

std::string Shown(double value) {
  char text[32];
  // %g keeps six significant digits, so 0.5 shows as "0.5" and 1000000 as "1e+06"; even the
  // longest such double fits in the 32 bytes.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// Walks the words from left to right and throws at the first unknown name. Options are looked up
// in the app until a subcommand has been named, and in that subcommand afterwards.
void CheckArgumentNames(const CLI::App& app, int argc, char** argv) {
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return;  // the rest are values
    const CLI::App& scope = command != nullptr ? *command : app;
    // An empty word and a lone "-" (standard input for InputFile) count as plain words, not
    // options. The first plain word must name a subcommand; later ones are passed over unchecked.
    if (argument.size() < 2 || argument.front() != '-') {
      if (command == nullptr) {
        for (const CLI::App* known : app.get_subcommands([](const CLI::App*) { return true; })) {
          if (known->check_name(std::string(argument))) command = known;
        }
        if (command == nullptr) {
          throw ToolError(kUnknownSubcommand + std::string(argument) + "' (" + Subcommands(app) +
                          ")");
        }
      }
      continue;
    }
    bool valueAttached = false;
    const std::string name = OptionName(argument, valueAttached);
    const CLI::Option* option = scope.get_option_no_throw(name);
    if (option == nullptr) {
      std::string message = command != nullptr ? command->get_name() + ": " : "";
      message += kUnknownOption;
      message += name;
      message += '\'';
      throw ToolError(message);
    }
    // Steps over the option's separate value, so that a value such as "-5" is not looked up as an
    // option name. Only one word is skipped, and none when the value is attached or the option
    // takes no value.
    if (!valueAttached && option->get_type_size_min() > 0 && i + 1 < argc) ++i;
  }
}

CLI::Validator WholeNumber(unsigned long long max) { return WholeNumber(0, max); }

CLI::Validator WholeNumber(unsigned long long min, unsigned long long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        unsigned long long value = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, value);
        const bool digits = !text.empty() && text.front() >= '0' && text.front() <= '9';
        // from_chars stops at the first character that is no digit, so "12x" fails on at != end,
        // and a number too large for the type fails on ec. Both bounds are themselves allowed.
        if (!digits || ec != std::errc() || at != end || value < min || value > max) {
          return "'" + text + kNotWhole + std::to_string(min) + kTo + std::to_string(max);
        }
        return {};
      },
      std::to_string(min) + ".." + std::to_string(max));
}

CLI::Validator DeviceAddress() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::string problem = AddressProblem(text, false);
        // An empty string tells CLI11 that the value is accepted; any other string is the error it
        // reports.
        return problem.empty() ? std::string() : "'" + text + "': " + problem;
      },
      "HOST[:PORT]");
}

CLI::Validator FiniteNumber(double min, double max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
        // strtod also accepts "inf" and "nan" and turns "1e999" into infinity, which isfinite
        // refuses. The end check refuses trailing text: for "1.5x" end points at the x. An empty
        // text never reaches strtod, and end stays null.
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
            value < min || value > max) {
          return "'" + text + kNotNumber + Shown(min) + kTo + Shown(max);
        }
        return {};
      },
      Shown(min) + ".." + Shown(max));
}

}  // namespace yot::cli
