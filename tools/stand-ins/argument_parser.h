#pragma once

// The command line of the display server's tool, read as Python's argparse reads it, with
// argparse's usage, help and error texts:
//  - options anywhere between the positional arguments; "--name=value"; "--" ends the options;
//    arguments that look like negative numbers, or hold a space, are values; no abbreviations;
//  - -h/--help prints the help and ends with status 0 as soon as it is read;
//  - a mistake prints the usage and "PROG: error: …" to standard error and ends with status 2;
//  - usage and help are wrapped to the terminal's width ($COLUMNS, else the terminal's, else 80).
// Only what the tool uses is here: flags, options with one value (optionally an integer, or one
// of a few choices), at most one positional argument, and subcommands of the program.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json_value.h"

namespace vekagent::standins {

// What ends the program while it reads its command line: help, or a usage error.
struct ParserExit {
  int status;
  std::string out;
  std::string err;
};

// What an option with a value asks of it.
struct ValueRules {
  bool required = false;
  bool integer = false;                   // read as int() reads it
  std::vector<std::string> choices = {};  // when not empty, the value must be one of them
};

class ArgumentParser {
 public:
  explicit ArgumentParser(std::string prog);
  ~ArgumentParser();
  ArgumentParser(const ArgumentParser&) = delete;
  ArgumentParser& operator=(const ArgumentParser&) = delete;

  // Options are stored under their name without the leading "--" and with '_' for '-'.
  // `--name` alone: true when given, else false.
  void flag(const std::string& option, bool required = false);
  // `--name VALUE`: a text, an integer, or none when not given (and, as argparse has it, an
  // empty list for "--name=--").
  void option(const std::string& option, ValueRules rules = {});
  // A positional argument, required.
  void positional(const std::string& name);
  // A subcommand, its name stored as "command"; the first one makes subcommands required. The
  // subcommand's parser lives as long as this one.
  ArgumentParser& subcommand(const std::string& name);

  // The values by name, as a JSON object; throws ParserExit.
  Json parse(const std::vector<std::string>& arguments) const;

 private:
  struct Action;
  struct OptionFound;
  struct Namespace;
  class Parsing;

  void add(Action action);
  void parse_known(const std::vector<std::string>& arguments, Namespace& space) const;
  std::optional<OptionFound> parse_optional(const std::string& argument) const;
  [[noreturn]] void error(const std::string& message) const;
  std::string usage() const;
  std::string help() const;

  std::string prog_;
  int width_;  // of the formatted text
  std::vector<Action> actions_;
  std::map<std::string, size_t> by_option_;  // the actions of the option strings
  std::vector<std::pair<std::string, std::unique_ptr<ArgumentParser>>> subcommands_;
};

}  // namespace vekagent::standins
