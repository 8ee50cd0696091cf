/*
 * Tests the JSON writer by the exact text it gives: which characters a string escapes, int64
 * values in decimal, records described by json_shape whose unset optional members are left out,
 * and a round trip through the reader's parse<Box> that must give back an equal Box.
 */
#include "support/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace vekagent::json {
namespace {

// Both members are optional, so Item{} writes as {}; the defaulted == lets the round trip compare
// whole values.
struct Item {
  std::optional<std::string> name;
  std::optional<int64_t> size;
  friend bool operator==(const Item&, const Item&) = default;
};
// The shape to_text and parse use for Item; the expected texts below list the members in the order
// given here.
constexpr auto json_shape(std::type_identity<Item>) {
  return shape<Item>("Item", member("name", &Item::name), member("size", &Item::size));
}

// Holds a boolean, an array of records, one nested record and an array of strings, so one Box
// covers each JSON form the tests check.
struct Box {
  std::optional<bool> open;
  std::optional<std::vector<Item>> items;
  std::optional<Item> label;
  std::optional<std::vector<std::string>> notes;
  friend bool operator==(const Box&, const Box&) = default;
};
constexpr auto json_shape(std::type_identity<Box>) {
  return shape<Box>("Box", member("open", &Box::open), member("items", &Box::items), member("label", &Box::label),
                    member("notes", &Box::notes));
}

struct TextCase {
  std::string_view text;
  std::string_view written;
};

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const TextCase cases[] = {
      {"plain / text ~\x7f", "\"plain / text ~\x7f\""},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one for each invalid sequence.
      {"a\xff" "b\xE2\x82", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      {"", R"("")"},
  };
  for (const TextCase& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// Covers both ends of int64, where the minimum has no positive int64 of the same size, along with
// -1 and zero.
TEST(JsonWriter, WritesIntegersInDecimal) {
  EXPECT_EQ(to_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_text(int64_t{-1}), "-1");
  EXPECT_EQ(to_text(int64_t{0}), "0");
  EXPECT_EQ(to_text(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

// A member left as nullopt writes nothing, not null, while an engaged but empty vector still
// writes [] and false still writes false.
TEST(JsonWriter, LeavesAbsentMembersOutAndKeepsDeclarationOrder) {
  EXPECT_EQ(to_text(Box{}), "{}");

  Box box;
  box.notes = std::vector<std::string>{};
  box.label = Item{.name = std::nullopt, .size = -3};
  box.open = false;
  EXPECT_EQ(to_text(box), R"({"open":false,"label":{"size":-3},"notes":[]})");

  // items is set last yet is written second, after open, so the order comes from the shape and not
  // from when members were set.
  box.items = std::vector<Item>{Item{}, Item{.name = "a", .size = 1}};
  EXPECT_EQ(to_text(box), R"({"open":false,"items":[{},{"name":"a","size":1}],"label":{"size":-3},"notes":[]})");
}

// Puts the hardest values of the other tests together: escapes, a raw control byte, multibyte
// text, INT64_MIN and an empty string.
TEST(JsonWriter, WrittenRecordsReadBackUnchanged) {
  Box box;
  box.items = std::vector<Item>{Item{.name = "line\nquote\"\x01\xC3\xA9", .size = std::numeric_limits<int64_t>::min()}};
  box.notes = std::vector<std::string>{"", "\\"};
  const auto read = parse<Box>(to_text(box));
  // ASSERT stops the test before *read is taken from a failed result; the streamed text shows the
  // reader's error.
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, box);
}

}  // namespace
}  // namespace vekagent::json
