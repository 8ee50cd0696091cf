/*
 * Splits a command line into words with CommandLineToArgvW on Windows, going through UTF-16 and
 * back, and elsewhere with a scan that follows the same rules.
 */
#include "windows_command_line_words.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "base/utf8.h"
#endif

namespace vekagent::testing {

#ifdef _WIN32

std::vector<std::string> windows_command_line_words(std::string_view line) {
  const std::wstring wide = utf16_from_utf8(line);
  int count = 0;
  // The returned array is a single allocation, freed with LocalFree once its words have been
  // copied.
  LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> split;
  for (int index = 0; index < count; ++index) split.push_back(utf8_from_utf16_lossy(words[index]));
  LocalFree(words);
  return split;
}

#else

std::vector<std::string> windows_command_line_words(std::string_view line) {
  constexpr std::string_view kWhiteSpace = " \t";
  const size_t program_start = line.starts_with('"') ? 1 : 0;
  // A quoted program name ends at the next quote, or runs to the end of the line if none follows.
  // An unquoted name ends at the first space or tab. In either case, no separator leaves only the
  // name.
  const size_t program_end = program_start == 1 ? line.find('"', 1) : line.find_first_of(kWhiteSpace);
  std::vector<std::string> words{std::string(line.substr(program_start, program_end - program_start))};
  if (program_end == std::string_view::npos) return words;

  std::string word;
  bool in_word = false;
  bool quoted = false;
  // The rest begins after the program's name and its closing quote, if any.
  for (size_t i = program_end + program_start; i < line.size(); ++i) {
    const char c = line[i];
    if (!quoted && kWhiteSpace.find(c) != std::string_view::npos) {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      // Counts the backslashes starting at i; min turns npos into the line's end when the run
      // reaches it.
      const size_t run = std::min(line.find_first_not_of('\\', i), line.size()) - i;
      const bool before_quote = i + run < line.size() && line[i + run] == '"';
      word.append(before_quote ? run / 2 : run, '\\');
      // An odd run makes the quote part of the word; after an even one the quote comes next.
      if (before_quote && run % 2 == 1) {
        word += '"';
        i += run;
      } else {
        // Leaves i on the last backslash so that the loop moves to the character after the run,
        // which may be a quote that then toggles quoting. For example, a\\\\"b keeps two
        // backslashes and opens a quote.
        i += run - 1;
      }
    } else if (c == '"') {
      // A pair of quotes with nothing between them still sets in_word, so it yields an empty word.
      quoted = !quoted;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

#endif

}  // namespace vekagent::testing
