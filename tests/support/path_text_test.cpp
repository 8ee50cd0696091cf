// Paths named by UTF-8 text and named back as text, on this system's paths: UTF-16 on Windows,
// bytes on POSIX.

#include "base/path_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vekagent {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The path the standard makes of UTF-8 text on every system.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

TEST(PathText, UnicodeNamesRoundTrip) {
  for (const std::string_view text : {"agent.conf", "C:\\Programme\\Données\\init", "/srv/données/初期化/スクリプト.ps1",
                                      "\xF0\x9F\x98\x80 and \xE2\x82\xAC", ""}) {
    SCOPED_TRACE(text);
    const fs::path path = path_from_utf8(text);
    EXPECT_EQ(path, utf8_path(text));
    EXPECT_EQ(utf8_from_path(path), text);
    EXPECT_EQ(valid_utf8_from_path(path), std::optional<std::string>(text));
  }
}

TEST(PathText, NamesThatAreNotUnicodeAreKeptOrReplaced) {
#ifdef _WIN32
  // Text that is not UTF-8 names U+FFFD in its place; a name with an unpaired surrogate is
  // handed on with U+FFFD and is no Unicode text.
  EXPECT_EQ(path_from_utf8("a\xFF" "b\xE2\x82").native(), L"a\uFFFDb\uFFFD");
  const fs::path unpaired(std::wstring{L'a', wchar_t(0xD800), L'b'});
  EXPECT_EQ(utf8_from_path(unpaired), "a\uFFFDb");
  EXPECT_EQ(valid_utf8_from_path(unpaired), std::nullopt);
#else
  // A POSIX name is bytes: they go both ways as they are.
  const fs::path bytes = path_from_utf8("a\xFF" "b\xE2\x82");
  EXPECT_EQ(bytes.native(), "a\xFF" "b\xE2\x82");
  EXPECT_EQ(utf8_from_path(bytes), "a\xFF" "b\xE2\x82");
  EXPECT_EQ(valid_utf8_from_path(bytes), std::nullopt);
#endif
}

TEST(PathText, AFileNamedByTextIsListedUnderThatText) {
  const TempDir dir;
  const std::string name = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87.txt";  // "café 中文.txt"
  testing::write_file(dir.path() / path_from_utf8(name), "x");
  std::vector<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    listed.push_back(utf8_from_path(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{name});
}

}  // namespace
}  // namespace vekagent
