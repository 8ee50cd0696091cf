/*
 * Turns quser's table into user names by taking the first word of each line after the header.
 */
#include "host/users.h"

#include "host/text_lines.h"
#include "support/unicode.h"

namespace vekagent::host {

std::vector<std::string> parse_quser_output(std::string_view output) {
  std::vector<std::string> names;
  const auto lines = split_lines(output);
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line is the header
    std::string_view word = first_word(lines[i]);
    if (word.empty()) continue;
    // Every leading '>' is stripped, so ">admin" gives "admin"; a word made only of '>' becomes
    // empty and is still kept.
    word.remove_prefix(std::min(word.find_first_not_of('>'), word.size()));
    names.emplace_back(word);
  }
  return names;
}

}  // namespace vekagent::host
