/*
 * Turns a ServiceDefinition into systemd unit text. The definition's image_path is a Windows-style
 * command line: it is first split into words by the Windows argument rules, then each word is
 * rewritten with the quoting and escaping that systemd's ExecStart parser undoes, so the service
 * gets the same argument vector. The display name only has "%" doubled, since Description= is not
 * split into words.
 */
#include "platform/posix/systemd_unit.h"

#include <fmt/format.h>

namespace vekagent::platform::posix {
namespace {

// The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, from counting as control
// characters, so they pass through unescaped.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A word systemd would split, unquote or unescape must be quoted.
bool needs_quotes(std::string_view word) {
  // An empty word must be written as "" or it would vanish from the command line.
  if (word.empty()) return true;
  for (const char c : word) {
    if (c == ' ' || c == '"' || c == '\'' || c == '\\' || c == ';' || is_control(c)) return true;
  }
  return false;
}

// `%` starts a specifier anywhere in a unit line; `$` starts a variable in an argument.
void append_literal(std::string& out, char c, bool escape_dollar) {
  if (c == '%') {
    // "50%" becomes "50%%".
    out += "%%";
  } else if (c == '$' && escape_dollar) {
    out += "$$";
  } else {
    out += c;
  }
}

std::string systemd_word(std::string_view word, bool escape_dollar) {
  std::string out;
  // A word with none of those characters needs only its specifiers and variables escaped.
  if (!needs_quotes(word)) {
    for (const char c : word) append_literal(out, c, escape_dollar);
    return out;
  }
  out += '"';
  for (const char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_control(c)) {
          // A byte 0x01 becomes \x01.
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          append_literal(out, c, escape_dollar);
        }
    }
  }
  out += '"';
  return out;
}

std::string escape_specifiers(std::string_view text) {
  std::string out;
  for (const char c : text) append_literal(out, c, false);
  return out;
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < command_line.size(); ++i) {
    const char c = command_line[i];
    // Spaces and tabs inside quotes are kept as part of the word.
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      size_t backslashes = 0;
      // After the loop i points at the first character after the run of backslashes.
      while (i < command_line.size() && command_line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < command_line.size() && command_line[i] == '"') {
        // Three backslashes before a quote give one backslash and a literal quote; four give two
        // backslashes, and the quote toggles quoting.
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        word.append(backslashes, '\\');
        // Stepping back lets the loop's ++i land on the character after the run, which is then
        // read as usual.
        --i;
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else {
      word += c;
    }
  }
  // A word that ends the line, including an empty one written as "", is kept.
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string systemd_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    // The executable's path is taken literally; only the arguments see variable expansion.
    line += systemd_word(words[i], i > 0);
  }
  return line;
}

std::string unit_file_text(const ServiceDefinition& definition) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={}\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      escape_specifiers(definition.display_name),
      systemd_command_line(split_windows_command_line(definition.image_path)));
}

}  // namespace vekagent::platform::posix
