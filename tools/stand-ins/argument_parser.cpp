/*
 * Parses command lines into a Json object of values by dest, and builds usage and help texts
 * wrapped to the terminal width. Each parse makes a Parsing, which marks every argument as an
 * option, a value or the "--" separator, then alternates between taking positionals greedily from
 * the gaps and taking the option found at each option position. A subcommand's name hands all
 * later arguments to that subcommand's parser, whose values merge into the same object and whose
 * leftovers follow this parser's. Problems leave by throwing ParserExit: status 2 with the usage
 * for errors, status 0 with the help text for -h.
 */
#include "argument_parser.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <utility>

#include "system.h"
#include "support/unicode.h"
#include "text.h"

namespace vekagent::standins {
namespace {

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::string_view kHelpText = "show this help message and exit";

// An error about one argument, which the parser that raised it reports with its usage.
struct ArgumentError {
  // Carries no usage; parse_known turns it into this parser's error.
  std::string message;
};

// An empty list gives an empty string; the separator goes only between parts.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? std::string(separator) : "") + parts[i];
  return out;
}

// The width that help and usage are wrapped to: the terminal's columns less 2.
int text_width() {
  const auto columns = parse_int(system::environment("COLUMNS").value_or(""));
  // A COLUMNS value that parses is limited to 0..1048576; zero, a negative or unparsable value
  // falls back to the terminal's columns, then to 80, so with neither the width is 78.
  int width = columns ? static_cast<int>(std::clamp<int64_t>(saturated_int64(*columns), 0, 1 << 20)) : 0;
  if (width <= 0) width = system::terminal_columns().value_or(0);
  if (width <= 0) width = 80;
  return width - 2;
}

// Any Unicode decimal digit counts, not only ASCII 0-9, since u_charType classifies the whole code
// point.
bool is_digit(char32_t code) { return u_charType(static_cast<UChar32>(code)) == U_DECIMAL_DIGIT_NUMBER; }

// "-5", "-.5" or "-1.5", where a line break may end it: a value, never an option.
bool looks_negative(std::string_view argument) {
  // Only one trailing line break is dropped.
  if (argument.ends_with('\n')) argument.remove_suffix(1);
  if (!argument.starts_with('-')) return false;
  size_t before_point = 0;
  size_t after_point = 0;
  bool point = false;
  // Walks code points after the '-'; anything but digits and a single point makes it not a number.
  for (size_t at = 1; at < argument.size();) {
    const char32_t code = next_code_point(argument, at);
    if (code == '.' && !point) {
      point = true;
    } else if (is_digit(code)) {
      ++(point ? after_point : before_point);
    } else {
      return false;
    }
  }
  // With a point, digits after it are needed: "-.5" and "-1.5" pass but "-5." and "-." do not;
  // without one, "-5" passes and "-" does not.
  return point ? after_point > 0 : before_point > 0;
}

// The usage split where it may wrap: "[…]" and "(…)" groups whole, other words alone.
std::vector<std::string> usage_parts(std::string_view usage) {
  // A word ends at a space or at the end of the text.
  const auto ends_word = [&](size_t at) { return at == usage.size() || usage[at] == ' '; };
  std::vector<std::string> parts;
  for (size_t at = 0; at < usage.size();) {
    if (usage[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = std::string_view::npos;
    // A group may hold spaces, so "[--name NAME]" stays one part.
    if (usage[at] == '[' || usage[at] == '(') {
      const char close = usage[at] == '[' ? ']' : ')';
      // Up to the first run of closing brackets that ends a word.
      for (size_t k = at + 1; k < usage.size() && end == std::string_view::npos; ++k) {
        size_t run = k;
        while (run < usage.size() && usage[run] == close) ++run;
        // A run such as "]]" ends nested groups together, so "[-a [-b]]" is one part; when no run
        // ends a word, `end` stays npos and the group splits like plain words.
        if (run > k && ends_word(run)) end = run;
      }
    }
    // Plain words, and groups with no fitting close, run to the next space.
    if (end == std::string_view::npos) {
      end = at;
      while (!ends_word(end)) ++end;
    }
    parts.emplace_back(usage.substr(at, end - at));
    at = end;
  }
  return parts;
}

// Greedy lines of at most `width` columns, each after `indent`; with a prefix the first line
// leaves the indent out, the prefix standing there.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent, int width,
                                     std::optional<size_t> prefix_length = std::nullopt) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  const auto indent_length = static_cast<int>(indent.size());
  // Starts one below the lead so that adding part_length + 1 per part keeps `length` equal to the
  // line's columns: with a 4-column indent and parts of 10 and 5, it goes 3, 14, 20.
  int length = static_cast<int>(prefix_length.value_or(indent.size())) - 1;
  for (const std::string& part : parts) {
    const auto part_length = static_cast<int>(code_point_count(part));
    // A part wider than the width still gets a line of its own and is never split; the empty test
    // keeps an empty line out.
    if (length + 1 + part_length > width && !line.empty()) {
      lines.push_back(indent + joined(line, " "));
      line.clear();
      length = indent_length - 1;
    }
    line.push_back(part);
    length += part_length + 1;
  }
  if (!line.empty()) lines.push_back(indent + joined(line, " "));
  // The prefix length only counted toward the first line; its indent is cut so the caller can put
  // the prefix there.
  if (prefix_length && !lines.empty()) lines.front() = lines.front().substr(indent.size());
  return lines;
}

// "--max-width" is stored as "max_width".
std::string dest_of(const std::string& option) {
  std::string dest = option.substr(2);
  std::replace(dest.begin(), dest.end(), '-', '_');
  return dest;
}

// textwrap.wrap() of words that each fit the width.
std::vector<std::string> wrapped(std::string_view text, int width) {
  std::vector<std::string> lines;
  for (const std::string& word : split_words(text)) {
    // A word joins the last line when a space and the word still fit; the first word, and any that
    // does not fit, starts a new line.
    if (!lines.empty() && static_cast<int>(code_point_count(lines.back()) + 1 + code_point_count(word)) <= width) {
      lines.back() += " " + word;
    } else {
      lines.push_back(word);
    }
  }
  return lines;
}

}  // namespace

// One argument the parser knows; its kind decides how it is matched, stored and shown.
struct ArgumentParser::Action {
  enum class Kind { Help, Flag, Value, Positional, Subcommands };
  Kind kind;
  std::vector<std::string> option_strings = {};  // none for a positional argument
  std::string dest = {};
  // Checked only after the whole line is parsed, against the actions that took something.
  bool required = false;
  // The value is stored as a Json::Integer instead of a string.
  bool integer = false;
  // For a value option, the allowed values; for subcommands, their names in the order added.
  std::vector<std::string> choices = {};

  // Only these take one string; help, flags and subcommands do not go through option matching for
  // values.
  bool takes_value() const { return kind == Kind::Value || kind == Kind::Positional; }

  // Its name in errors.
  std::string name() const { return option_strings.empty() ? dest : joined(option_strings, "/"); }

  std::string metavar() const {
    // Choices replace the name, as "{fast,slow}".
    if (!choices.empty()) return "{" + joined(choices, ",") + "}";
    // An option shows its dest in upper case, "--max-width" as MAX_WIDTH; a positional shows its
    // dest as it is.
    return option_strings.empty() ? dest : to_upper(dest);
  }

  // How usage shows it.
  std::string usage() const {
    // Subcommands show as "{run,stop} ..."; a required option appears bare, any other in brackets.
    if (kind == Kind::Subcommands) return metavar() + " ...";
    if (option_strings.empty()) return metavar();
    const std::string part = option_strings.front() + (takes_value() ? " " + metavar() : "");
    return required ? part : "[" + part + "]";
  }

  // How help shows it.
  std::string invocation() const {
    if (option_strings.empty()) return metavar();
    std::vector<std::string> forms;
    // Each option string in turn, as "-h, --help" or "--port PORT".
    for (const std::string& option : option_strings) forms.push_back(option + (takes_value() ? " " + metavar() : ""));
    return joined(forms, ", ");
  }
};

// An argument that starts with '-': the action of its option (none for an option this parser
// does not know), the option's name and the value given with '='.
struct ArgumentParser::OptionFound {
  const Action* action;
  std::string option_string;
  // Set, possibly empty, after '=' or for a short option with text joined to it: "-p80" gives
  // "80".
  std::optional<std::string> explicit_value;
};

struct ArgumentParser::Namespace {
  // Filled with defaults by parse_known before parsing begins.
  Json values = Json::Object();
  std::vector<std::string> unrecognized;  // left over by a subcommand's parser
};

// The width is fixed when the parser is made, and every parser starts with -h/--help.
ArgumentParser::ArgumentParser(std::string prog) : prog_(std::move(prog)), width_(text_width()) {
  add({.kind = Action::Kind::Help, .option_strings = {"-h", "--help"}, .dest = "help"});
}

ArgumentParser::~ArgumentParser() = default;

void ArgumentParser::add(Action action) {
  // The map keeps an index, which stays valid as actions_ grows; a repeated option string then
  // points at the later action.
  for (const std::string& option : action.option_strings) by_option_[option] = actions_.size();
  actions_.push_back(std::move(action));
}

void ArgumentParser::flag(const std::string& option, bool required) {
  add({.kind = Action::Kind::Flag, .option_strings = {option}, .dest = dest_of(option), .required = required});
}

void ArgumentParser::option(const std::string& option, ValueRules rules) {
  add({.kind = Action::Kind::Value,
       .option_strings = {option},
       .dest = dest_of(option),
       .required = rules.required,
       .integer = rules.integer,
       .choices = std::move(rules.choices)});
}

void ArgumentParser::positional(const std::string& name) {
  add({.kind = Action::Kind::Positional, .dest = name, .required = true});
}

// The first subcommand adds one required Subcommands positional with dest "command"; later ones
// only add a choice to it.
ArgumentParser& ArgumentParser::subcommand(const std::string& name) {
  auto subcommands = std::find_if(actions_.begin(), actions_.end(),
                                  [](const Action& action) { return action.kind == Action::Kind::Subcommands; });
  if (subcommands == actions_.end()) {
    add({.kind = Action::Kind::Subcommands, .dest = "command", .required = true});
    subcommands = actions_.end() - 1;
  }
  subcommands->choices.push_back(name);
  // The sub-parser's program name is this one's plus the subcommand's, and it sits behind a
  // unique_ptr so the returned reference stays valid.
  subcommands_.emplace_back(name, std::make_unique<ArgumentParser>(prog_ + " " + name));
  return *subcommands_.back().second;
}

// One reading of a command line by one parser: what each argument is, and what was taken.
class ArgumentParser::Parsing {
 public:
  Parsing(const ArgumentParser& parser, std::vector<std::string> arguments, Namespace& space)
      : parser_(parser), arguments_(std::move(arguments)), space_(space) {
    for (const Action& action : parser_.actions_) {
      // Positionals, subcommands included, in the order they were added.
      if (action.option_strings.empty()) positionals_.push_back(&action);
    }
    // 'O' for an option, 'A' for a value, '-' for the "--" after which all are values.
    for (size_t i = 0; i < arguments_.size(); ++i) {
      // The "--" itself is '-' and every later argument is 'A', whatever it looks like: "-x -- -y"
      // gives "O-A".
      if (arguments_[i] == "--") {
        pattern_ += '-';
        pattern_ += std::string(arguments_.size() - i - 1, 'A');
        break;
      }
      // Dash arguments this parser does not know are still 'O', with a null action.
      auto found = parser_.parse_optional(arguments_[i]);
      pattern_ += found ? 'O' : 'A';
      if (found) options_.emplace(i, std::move(*found));
    }
  }

  // The arguments left over.
  std::vector<std::string> run() {
    size_t start = 0;
    // One past the last option; with none, the loop is skipped and the whole line goes to
    // positionals.
    const size_t last_option = options_.empty() ? 0 : options_.rbegin()->first + 1;
    while (start < last_option) {
      // The first option at or after `start`, which exists while start is below last_option.
      const size_t next_option = options_.lower_bound(start)->first;
      if (start != next_option) {
        // Positionals stop at an 'O', except subcommands, which take all that is left and so end
        // the loop.
        const size_t end = consume_positionals(start);
        if (end > start) {
          start = end;
          continue;
        }
      }
      // Values no positional would take before the option become extras.
      if (!options_.contains(start)) {
        extras_.insert(extras_.end(), arguments_.begin() + static_cast<ptrdiff_t>(start),
                       arguments_.begin() + static_cast<ptrdiff_t>(next_option));
        start = next_option;
      }
      start = consume_optional(start);
    }
    // Remaining positionals take what follows the last option; the rest is extra.
    const size_t stop = consume_positionals(start);
    extras_.insert(extras_.end(), arguments_.begin() + static_cast<ptrdiff_t>(stop), arguments_.end());

    std::vector<std::string> missing;
    for (const Action& action : parser_.actions_) {
      // Missing names come in declaration order, as "the following arguments are required: --name,
      // command".
      if (action.required && !seen_.contains(&action)) missing.push_back(action.name());
    }
    // error throws ParserExit, so the extras come back only when nothing required is missing.
    if (!missing.empty()) parser_.error("the following arguments are required: " + joined(missing, ", "));
    return extras_;
  }

 private:
  // How many of the pattern's arguments an option takes; throws when they are not there.
  static size_t match_option(const Action& action, std::string_view pattern) {
    // Help and flags take nothing; a value after one is left to positionals or extras.
    if (!action.takes_value()) return 0;
    // A value option followed by another option, "--" or nothing throws.
    if (pattern.starts_with('A')) return 1;
    throw ArgumentError{"argument " + action.name() + ": expected one argument"};
  }

  // How many arguments a positional takes at the start of the pattern: one value with the "--"
  // around it, or for subcommands the name and all after it; 0 when it cannot be matched.
  static size_t match_positional(const Action& action, std::string_view pattern) {
    // Dashes around the value are "--" separators: "-A" and "A-" give 2, "AA" gives 1 and "O"
    // gives 0; subcommands given "AOA" take 3.
    size_t count = 0;
    while (count < pattern.size() && pattern[count] == '-') ++count;
    if (count == pattern.size() || pattern[count] != 'A') return 0;
    if (action.kind == Action::Kind::Subcommands) return pattern.size();
    ++count;
    while (count < pattern.size() && pattern[count] == '-') ++count;
    return count;
  }

  size_t consume_positionals(size_t start) {
    // Subcommands come last, so a greedy match is the longest one.
    while (!positionals_.empty()) {
      // The first untaken positional must match before a later one is tried, so they are taken
      // strictly in order and the first miss stops them.
      const size_t count = match_positional(*positionals_.front(), std::string_view(pattern_).substr(start));
      if (count == 0) break;
      take(*positionals_.front(), {arguments_.begin() + static_cast<ptrdiff_t>(start),
                                   arguments_.begin() + static_cast<ptrdiff_t>(start + count)});
      positionals_.erase(positionals_.begin());
      start += count;
    }
    return start;
  }

  size_t consume_optional(size_t start) {
    // Copied because they change as a cluster of short flags is unpacked.
    const OptionFound& found = options_.at(start);
    const Action* action = found.action;
    std::string option_string = found.option_string;
    std::optional<std::string> explicit_value = found.explicit_value;
    std::vector<std::pair<const Action*, std::vector<std::string>>> taken;
    size_t stop = start + 1;
    for (;;) {
      // An unknown option goes alone to extras; a value after it is matched as a positional or is
      // extra too.
      if (action == nullptr) {
        extras_.push_back(arguments_[start]);
        return start + 1;
      }
      // Without an explicit value, the values come from the following arguments as the pattern
      // allows.
      if (!explicit_value) {
        const size_t count = match_option(*action, std::string_view(pattern_).substr(start + 1));
        stop = start + 1 + count;
        taken.emplace_back(action, std::vector<std::string>(arguments_.begin() + static_cast<ptrdiff_t>(start + 1),
                                                            arguments_.begin() + static_cast<ptrdiff_t>(stop)));
        break;
      }
      // An explicit value is the single value of a value-taking option.
      const size_t count = match_option(*action, "A");
      if (count == 1) {
        taken.emplace_back(action, std::vector<std::string>{*explicit_value});
        break;
      }
      const std::string ignored = "argument " + action->name() + ": ignored explicit argument " + repr(*explicit_value);
      // "-hx": a short flag with more short options after it in the same argument.
      if (option_string[1] == '-' || explicit_value->empty()) throw ArgumentError{ignored};
      // A flag with text after it, as "-ab" with flags -a and -b: -a is taken with nothing, and
      // "-b" is looked up as the next action; with "-vpfoo", flag -v and value option -p, -p ends
      // up with "foo". A long option such as "--flag=x", or an empty value as in "-v=", throws
      // instead.
      taken.emplace_back(action, std::vector<std::string>{});
      size_t after_first = 0;
      // next_code_point steps past one whole code point, so a multibyte letter is looked up as one
      // option.
      next_code_point(*explicit_value, after_first);
      option_string = "-" + explicit_value->substr(0, after_first);
      const auto next = parser_.by_option_.find(option_string);
      if (next == parser_.by_option_.end()) throw ArgumentError{ignored};
      action = &parser_.actions_[next->second];
      explicit_value =
          after_first < explicit_value->size() ? std::optional(explicit_value->substr(after_first)) : std::nullopt;
    }
    // Actions are applied only after the whole cluster is read, so an error in a later letter
    // leaves none of them taken.
    for (auto& [action_taken, values] : taken) take(*action_taken, std::move(values));
    return stop;
  }

  void take(const Action& action, std::vector<std::string> strings) {
    // Marked as seen before the value is checked; a bad value throws afterwards anyway.
    seen_.insert(&action);
    if (action.kind == Action::Kind::Subcommands) {
      take_subcommand(action, strings);
      return;
    }
    // A "--" among an argument's strings is dropped, the first one only.
    if (const auto dashes = std::find(strings.begin(), strings.end(), "--"); dashes != strings.end()) {
      // A value given as "-- x" arrives as {"--", "x"} and is left as {"x"}.
      strings.erase(dashes);
    }
    switch (action.kind) {
      // Help ends parsing at once with status 0 and the help text, wherever it appears.
      case Action::Kind::Help: throw ParserExit{0, parser_.help(), ""};
      case Action::Kind::Flag: space_.values.set(action.dest, true); return;
      default: break;
    }
    // Any count of strings other than one stores an empty array.
    if (strings.size() != 1) {
      space_.values.set(action.dest, Json::Array());
      return;
    }
    Json value = strings.front();
    // A value that parse_int rejects throws an error naming the argument and the value.
    if (action.integer) {
      auto digits = parse_int(strings.front());
      if (!digits) throw ArgumentError{"argument " + action.name() + ": invalid int value: " + repr(strings.front())};
      value = Json::Integer{std::move(*digits)};
    }
    // Choices are compared with the string as given, after the integer test.
    check_choice(action, strings.front());
    space_.values.set(action.dest, std::move(value));
  }

  static void check_choice(const Action& action, const std::string& value) {
    // No choices means any value is allowed.
    if (action.choices.empty() ||
        std::find(action.choices.begin(), action.choices.end(), value) != action.choices.end()) {
      return;
    }
    std::vector<std::string> choices;
    for (const std::string& choice : action.choices) choices.push_back(repr(choice));
    throw ArgumentError{"argument " + action.name() + ": invalid choice: " + repr(value) + " (choose from " +
                        joined(choices, ", ") + ")"};
  }

  void take_subcommand(const Action& action, const std::vector<std::string>& strings) {
    // The name must be a choice; then a parser of that name exists, since names and parsers are
    // added together.
    check_choice(action, strings.front());
    space_.values.set(action.dest, strings.front());
    const auto& [name, parser] =
        *std::find_if(parser_.subcommands_.begin(), parser_.subcommands_.end(),
                      [&](const auto& subcommand) { return subcommand.first == strings.front(); });
    Namespace inner;
    // The sub-parser reads all later arguments into its own namespace and reports its own errors
    // with its own usage.
    parser->parse_known(std::vector<std::string>(strings.begin() + 1, strings.end()), inner);
    // Its values overwrite any of this parser's values with the same dest.
    for (auto& [key, value] : inner.values.object()) space_.values.set(key, std::move(value));
    space_.unrecognized.insert(space_.unrecognized.end(), inner.unrecognized.begin(), inner.unrecognized.end());
  }

  const ArgumentParser& parser_;
  std::vector<std::string> arguments_;
  Namespace& space_;
  std::string pattern_;
  std::map<size_t, OptionFound> options_;   // by the index of their argument
  std::vector<const Action*> positionals_;  // not yet taken
  // Actions that took something, for the required check.
  std::set<const Action*> seen_;
  // Arguments no action took, in the order met.
  std::vector<std::string> extras_;
};

Json ArgumentParser::parse(const std::vector<std::string>& arguments) const {
  Namespace space;
  parse_known(arguments, space);
  // Leftovers of this parser or of any subcommand's parser fail here.
  if (!space.unrecognized.empty()) error("unrecognized arguments: " + joined(space.unrecognized, " "));
  return std::move(space.values);
}

void ArgumentParser::parse_known(const std::vector<std::string>& arguments, Namespace& space) const {
  for (const Action& action : actions_) {
    // Flags default to false and every other action but help to null, so each dest is present in
    // the result.
    if (action.kind == Action::Kind::Flag) space.values.set(action.dest, false);
    if (action.kind != Action::Kind::Help && action.kind != Action::Kind::Flag) space.values.set(action.dest, nullptr);
  }
  std::vector<std::string> extras;
  try {
    extras = Parsing(*this, arguments, space).run();
  } catch (const ArgumentError& failure) {
    // Errors are reported with the usage of the parser that raised them, so a subcommand's error
    // shows the subcommand's usage.
    error(failure.message);
  }
  // This parser's own leftovers come before those of its subcommand.
  space.unrecognized.insert(space.unrecognized.begin(), extras.begin(), extras.end());
}

std::optional<ArgumentParser::OptionFound> ArgumentParser::parse_optional(const std::string& argument) const {
  // The order matters: exact option, then "--name=value", then a short option with joined text,
  // then numbers and text with spaces as values.
  if (argument.empty() || argument[0] != '-') return std::nullopt;
  if (const auto known = by_option_.find(argument); known != by_option_.end()) {
    return OptionFound{&actions_[known->second], argument, std::nullopt};
  }
  // A lone "-" is a value.
  if (argument.size() == 1) return std::nullopt;
  if (const size_t equals = argument.find('='); equals != std::string::npos) {
    // Splits at the first '='; the value may be empty or hold more '=' signs.
    if (const auto known = by_option_.find(argument.substr(0, equals)); known != by_option_.end()) {
      return OptionFound{&actions_[known->second], known->first, argument.substr(equals + 1)};
    }
  }
  // A single '-' and a letter: a short option with its value joined to it.
  if (argument[1] != '-') {
    // "-p80" is -p with "80", and "-ab" is -a with "b", which consume_optional unpacks when -a is
    // a flag.
    if (const auto known = by_option_.find(argument.substr(0, 2)); known != by_option_.end()) {
      return OptionFound{&actions_[known->second], known->first, argument.substr(2)};
    }
  }
  // "-5" or "-a b" are values; any other dash argument counts as an unknown option and ends up
  // extra.
  if (looks_negative(argument) || argument.find(' ') != std::string::npos) return std::nullopt;
  return OptionFound{nullptr, argument, std::nullopt};
}

void ArgumentParser::error(const std::string& message) const {
  // Status 2, the first text empty and the second the usage followed by "prog: error: " and the
  // message.
  throw ParserExit{2, "", usage() + prog_ + ": error: " + message + "\n"};
}

std::string ArgumentParser::usage() const {
  std::vector<std::string> optionals;
  std::vector<std::string> positionals;
  for (const Action& action : actions_)
    (action.option_strings.empty() ? positionals : optionals).push_back(action.usage());
  const std::string optional_usage = joined(optionals, " ");
  const std::string positional_usage = joined(positionals, " ");
  std::string text = prog_;
  for (const std::string* part : {&optional_usage, &positional_usage}) {
    if (!part->empty()) text += " " + *part;
  }
  // Wraps only when "usage: " and the whole line on one row are wider than the width.
  if (static_cast<int>(kUsagePrefix.size() + code_point_count(text)) > width_) {
    const auto opt_parts = usage_parts(optional_usage);
    const auto pos_parts = usage_parts(positional_usage);
    const size_t prog_length = code_point_count(prog_);
    std::vector<std::string> lines;
    // A name up to three quarters of the width keeps the parts beside it: at width 78, "usage: "
    // (7) and a 10-column name give 17, within 58.5.
    if (static_cast<double>(kUsagePrefix.size() + prog_length) <= 0.75 * width_) {
      // After a short program name, the parts line up beside it.
      const std::string indent(kUsagePrefix.size() + prog_length + 1, ' ');
      std::vector<std::string> first{prog_};
      first.insert(first.end(), (opt_parts.empty() ? pos_parts : opt_parts).begin(),
                   (opt_parts.empty() ? pos_parts : opt_parts).end());
      // The prefix length makes the first line count "usage: " and drop its indent, the caller
      // prefixing it later.
      lines = usage_lines(first, indent, width_, kUsagePrefix.size());
      // With options present, positionals start on a new line beneath them; without, they were
      // already in `first`.
      if (!opt_parts.empty()) {
        const auto more = usage_lines(pos_parts, indent, width_);
        lines.insert(lines.end(), more.begin(), more.end());
      }
    } else {
      // A long one stands on a line of its own.
      const std::string indent(kUsagePrefix.size(), ' ');
      std::vector<std::string> parts = opt_parts;
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = usage_lines(parts, indent, width_);
      // If everything fits one line under the name, it stays; otherwise options and positionals
      // wrap separately.
      if (lines.size() > 1) {
        lines = usage_lines(opt_parts, indent, width_);
        const auto more = usage_lines(pos_parts, indent, width_);
        lines.insert(lines.end(), more.begin(), more.end());
      }
      // The program name on its own first line, right after "usage: ".
      lines.insert(lines.begin(), prog_);
    }
    text = joined(lines, "\n");
  }
  return std::string(kUsagePrefix) + text + "\n";
}

std::string ArgumentParser::help() const {
  constexpr int kIndent = 2;
  size_t longest = 0;
  for (const Action& action : actions_) longest = std::max(longest, code_point_count(action.invocation()) + kIndent);
  // Help text starts 2 past the longest invocation, but no further than column 24 or width less
  // 20, and never before 4: at width 78 with "-h, --help" (10 + 2 = 12) it starts at 14.
  const int help_position = std::min(static_cast<int>(longest) + 2, std::min(24, std::max(width_ - 20, 4)));
  // The help text keeps at least 11 columns, even when the terminal is narrower.
  const int help_width = std::max(width_ - help_position, 11);
  const int action_width = help_position - kIndent - 2;
  const auto entry = [&](const Action& action) {
    const std::string indent(kIndent, ' ');
    const std::string invocation = action.invocation();
    // Only the help action has a text; every other entry is its invocation alone.
    if (action.kind != Action::Kind::Help) return indent + invocation + "\n";
    const auto lines = wrapped(kHelpText, help_width);
    std::string text = indent;
    // An invocation that fits is padded to action_width, and two spaces then put the text at
    // help_position; a longer one puts the text on the next line.
    if (static_cast<int>(code_point_count(invocation)) <= action_width) {
      text += pad_right(invocation, static_cast<size_t>(action_width)) + "  ";
    } else {
      text += invocation + "\n" + std::string(static_cast<size_t>(help_position), ' ');
    }
    text += lines.front() + "\n";
    for (size_t i = 1; i < lines.size(); ++i)
      text += std::string(static_cast<size_t>(help_position), ' ') + lines[i] + "\n";
    return text;
  };
  std::string text = usage();
  // The positional section comes first, then options; a section without entries is left out.
  for (const bool positional : {true, false}) {
    std::string entries;
    for (const Action& action : actions_) {
      if (action.option_strings.empty() == positional) entries += entry(action);
    }
    if (!entries.empty()) text += "\n" + std::string(positional ? "positional arguments" : "options") + ":\n" + entries;
  }
  return text;
}

}  // namespace vekagent::standins
