// The command line before CLI11 reads it, and the values of its number
// options: an unknown subcommand or option is named as such (rather than
// as the first required option it lacks), and a number option refuses a
// negative, overflowing or not-a-number value naming itself, where a plain
// conversion would take -1 as a huge count or "nan" as a delay.
#pragma once

#include <string>

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace yot::cli {

// Throws ToolError for the first word of `argv` that names no subcommand
// of `app` ("unknown subcommand 'bogus' (build, parse, ...)"), or no option
// of the subcommand it follows ("download: unknown option '--bogus'").
// Values of options that take one are skipped, so "--parallel -1" is left
// to the value's own check.
void CheckArgumentNames(const CLI::App& app, int argc, char** argv);

// A whole number from 0 (or `min`) to `max` in decimal digits alone.
CLI::Validator WholeNumber(unsigned long long max);
CLI::Validator WholeNumber(unsigned long long min, unsigned long long max);
// A device's address as --host takes it: a text that reads like an IPv4
// address but is none, or a port out of range, is refused as usage (see
// address_text.h) rather than looked up as a host name.
CLI::Validator DeviceAddress();
// A finite decimal number from `min` to `max` (no "nan", no "inf").
CLI::Validator FiniteNumber(double min, double max);

}  // namespace yot::cli
