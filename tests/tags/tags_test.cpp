/*
 * Checks read_tags, which lays string tags from a folder's files, applied in name order, under
 * three built-in tags that carry the session limits, and also checks the TagSet it fills. Tests
 * write files into a temporary folder and capture the log, then compare both the tags and the
 * exact log lines, so texts and levels matter. One test passes its own listing function so that
 * the folder walk meets an error entry.
 */
#include "tags/tags.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/system_errors.h"
#include "temp_dir.h"

namespace vekagent::tags {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;
using Tags = std::map<std::string, std::string>;

// The log target that every expected line carries.
constexpr std::string_view kTarget = "vekdaridudazudividuzav::tags";

// The tags read with the limits 0 and 1, which give these built-in tags.
Tags with_builtins(Tags tags) {
  // The built-ins are assigned last, so they replace any value that the given tags hold under
  // these keys.
  tags["vek:os-family"] = "windows";
  tags["vek:max-virtual-sessions"] = "0";
  tags["vek:max-concurrent-sessions-per-user"] = "1";
  return tags;
}

// A missing folder and a plain file in its place both give only the built-ins, with one Debug line
// carrying the OS error's text.
TEST(ReadTags, AnUnreadableFolderGivesTheBuiltInTagsAndOneDebugLine) {
  TempDir dir;
  write_file(dir / "file", "");
  for (const auto& [folder, error] : {std::pair{dir / "missing", "No such file or directory (os error 2)"},
                                      std::pair{dir / "file", "Not a directory (os error 20)"}}) {
    LogCapture log;
    const TagSet read = read_tags(folder, 0, 1);
    EXPECT_EQ(read, (TagSet{.tags = with_builtins({}), .max_virtual_sessions = 0, .max_concurrent_sessions_per_user = 1}));
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                               {log::Level::Debug, std::string(kTarget), std::string("Failed to read tags from directory: ") + error}}));
  }
}

TEST(ReadTags, AnEmptyFolderGivesTheBuiltInTagsSilently) {
  TempDir dir;
  LogCapture log;
  EXPECT_EQ(read_tags(dir.path(), 0, 1).tags, with_builtins({}));
  EXPECT_TRUE(log.lines().empty());
}

// Files cannot override built-in keys, and the limits appear as their decimal text, negative
// values included.
TEST(ReadTags, BuiltInTagsCarryTheLimitsAndWinOverFiles) {
  TempDir dir;
  write_file(dir / "t", "\"vek:os-family\" = \"linux\"\n\"vek:max-virtual-sessions\" = \"9\"\n\"site:rack\" = \"r\"\n");
  const TagSet read = read_tags(dir.path(), -3, -1);
  EXPECT_EQ(read.max_virtual_sessions, -3);
  EXPECT_EQ(read.max_concurrent_sessions_per_user, -1);
  EXPECT_EQ(read.tags, (Tags{{"vek:os-family", "windows"},
                             {"vek:max-virtual-sessions", "-3"},
                             {"vek:max-concurrent-sessions-per-user", "-1"}}));
}

// Names compare byte by byte, so B.toml, a, a.toml and backup.toml~ apply in that order, whatever
// their endings. The values in .hidden never appear.
TEST(ReadTags, AppliesFilesInOrderOfNameSoTheLastOneWins) {
  TempDir dir;
  write_file(dir / "a.toml", "rack = \"from a.toml\"\n");
  write_file(dir / "B.toml", "rack = \"from B.toml\"\nrow = \"from B.toml\"\n");
  write_file(dir / "a", "rack = \"from a\"\nrow = \"from a\"\n");
  write_file(dir / "backup.toml~", "zone = \"from backup\"\n");
  write_file(dir / ".hidden", "rack = \"hidden\"\nsecret = \"x\"\n");
  EXPECT_EQ(read_tags(dir.path(), 0, 1).tags,
            with_builtins({{"rack", "from a.toml"}, {"row", "from a"}, {"zone", "from backup"}}));
}

// Only top-level strings under keys without a colon are kept, the empty key among them; numbers,
// booleans, arrays, dates, dotted keys and table contents are left out.
TEST(ReadTags, TakesOnlyTopLevelStringsWithoutAColonInTheKey) {
  TempDir dir;
  write_file(dir / "t.toml",
             "\xEF\xBB\xBF"
             "rack = 5\n"
             "slot = \"5\"\n"
             "\"\" = \"empty name\"\n"
             "flag = true\n"
             "list = [\"a\"]\n"
             "when = 1979-05-27\n"
             "dotted.key = \"x\"\n"
             "\"quoted:key\" = \"x\"\n"
             "[table]\n"
             "inner = \"x\"\n");
  EXPECT_EQ(read_tags(dir.path(), 0, 1).tags, with_builtins({{"slot", "5"}, {"", "empty name"}}));
}

// A file that is not UTF-8, or that fails to parse, is skipped whole with one Warn line. So
// b_broken's rack, which comes before its error, never appears, and the walk still reaches c_good.
TEST(ReadTags, SkipsAWholeFileThatCannotBeReadAndGoesOn) {
  TempDir dir;
  // Bytes that are not valid UTF-8.
  write_file(dir / "a_utf16", std::string("\xFF\xFEr\0a\0c\0k\0", 10));
  write_file(dir / "b_broken", "rack = \"b\"\nrow = \n");
  write_file(dir / "c_good", "zone = \"c\"\n");
  LogCapture log;
  EXPECT_EQ(read_tags(dir.path(), 0, 1).tags, with_builtins({{"zone", "c"}}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (LogCapture::Line{log::Level::Warn, std::string(kTarget),
                                        "Unable to add directory entry \"" + (dir / "a_utf16").string() +
                                            "\" to tagset: stream did not contain valid UTF-8"}));
  EXPECT_EQ(lines[1].level, log::Level::Warn);
  EXPECT_EQ(lines[1], (LogCapture::Line{log::Level::Warn, std::string(kTarget),
                                        "Unable to add directory entry \"" + (dir / "b_broken").string() +
                                            "\" to tagset: Error while parsing key-value pair: expected value, "
                                            "saw '\\n' at line 2 column 7"}));
}

// The listing yields an error between two good entries. The error is logged in its debug form and
// both files are still read.
TEST(ReadTags, AnEntryTheListingCannotGiveIsLoggedAndTheWalkGoesOn) {
  TempDir dir;
  write_file(dir / "a.toml", "first = \"1\"\n");
  write_file(dir / "b.toml", "second = \"2\"\n");
  const auto listing = [](const fs::path&) {
    return Result<std::vector<platform::ListedEntry>, OsError>(std::vector<platform::ListedEntry>{
        fs::path("a.toml"), unexpected(platform::os_error_from_code(5)), fs::path("b.toml")});
  };
  // The same folder given relative to the working directory, which adds a second warning after the
  // walk's.
  for (const fs::path& folder : {dir.path(), fs::relative(dir.path())}) {
    LogCapture log;
    EXPECT_EQ(read_tags(folder, 0, 1, listing).tags, with_builtins({{"first", "1"}, {"second", "2"}}));
    std::vector<LogCapture::Line> expected{
        {log::Level::Warn, std::string(kTarget),
         R"(Unable to read tag file: Err(Os { code: 5, kind: Other, message: "Input/output error" }))"}};
    if (!folder.is_absolute()) {
      expected.push_back({log::Level::Warn, std::string(kTarget), "Absolute paths should be used in config file"});
    }
    EXPECT_EQ(log.lines(), expected);
  }
}

// Only entries that resolve to regular files are read. A folder named sub.toml is neither read nor
// entered, links to a folder or a FIFO are skipped, a link to a file elsewhere is read, and only
// the dangling link is logged.
TEST(ReadTags, ReadsOnlyRegularFilesFollowingLinks) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path folder = dir / "tags";
  fs::create_directories(folder / "sub.toml");
  write_file(folder / "sub.toml" / "inner", "inner = \"x\"\n");
  write_file(elsewhere / "linked", "linked = \"yes\"\n");
  fs::create_symlink(elsewhere / "linked", folder / "file_link");
  fs::create_directory_symlink(folder / "sub.toml", folder / "folder_link");
  // Opening a FIFO for reading would wait for a writer that never comes.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_symlink(folder / "pipe", folder / "pipe_link");
  fs::create_symlink(folder / "missing", folder / "dangling");

  LogCapture log;
  EXPECT_EQ(read_tags(folder, 0, 1).tags, with_builtins({{"linked", "yes"}}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unable to add directory entry \"" + (folder / "dangling").string() +
                                                      "\" to tagset: No such file or directory (os error 2)"}));
}

// insert replaces an existing value. add_toml leaves out keys with a colon and replaces `a` as
// well.
TEST(TagSet, InsertReplacesAndAddTomlKeepsColonKeysOut) {
  TagSet set;
  set.insert("a", "1");
  set.insert("a", "2");
  set.add_toml({{"b", "3"}, {"x:y", "4"}, {"a", "5"}});
  EXPECT_EQ(set.tags, (Tags{{"a", "5"}, {"b", "3"}}));
}

}  // namespace
}  // namespace vekagent::tags
