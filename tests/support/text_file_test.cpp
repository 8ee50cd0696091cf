/*
 * Tests the text-file helpers read_utf8_file, write_new_file, replace_file and
 * remove_interrupted_replacements. Each test checks the result, the agent's error text or kind,
 * and what is left in a fresh folder afterwards. Inside a NoFileGrowth scope the writes are
 * expected to fail with "File too large".
 */
#include "support/text_file.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "no_file_growth.h"
#include "platform/system_errors.h"
#include "temp_dir.h"

namespace vekagent {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReadUtf8File, ReadsTheWholeFile) {
  TempDir dir;
  // The text is long enough that a read stopping after a first block of a few kilobytes would not
  // match.
  const std::string text = "a = 1\n" + std::string(20000, 'x');
  write_file(dir / "f", text);
  EXPECT_EQ(read_utf8_file(dir / "f"), text);
}

TEST(ReadUtf8File, FailsWithTheSystemErrorOrForTextThatIsNotUtf8) {
  TempDir dir;
  // A lone byte 0xE9 opens a multi-byte UTF-8 sequence with no continuation bytes, so the read
  // must fail with a decoding error rather than an OS error.
  write_file(dir / "latin1", "caf\xe9");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "latin1", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto read = read_utf8_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().display(), c.error);
  }
}

// Counts only the entries directly inside the folder; the tests use it to show that no partial or
// temporary file remains.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteNewFile, RemovesTheFileItCreatedWhenTheWriteFails) {
  TempDir dir;
  {
    testing::NoFileGrowth no_growth;
    // Neither call may leave a file behind: the check after the scope expects the folder to be
    // empty.
    const auto written = write_new_file(dir / "partial", "contents");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "File too large (os error 27)");
    const auto replaced = replace_file(dir / "state", "contents");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().display(), "File too large (os error 27)");
  }
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(WriteNewFile, LeavesAnExistingEntryAlone) {
  TempDir dir;
  write_file(dir / "file", "old");
  fs::create_directory(dir / "folder");
  // A file and a folder in the way both give AlreadyExists, and the checks below show that neither
  // was touched.
  for (const char* name : {"file", "folder"}) {
    const auto written = write_new_file(dir / name, "new");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().kind(), ErrorKind::AlreadyExists) << name;
  }
  EXPECT_EQ(read_file(dir / "file"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "state.toml", "an older and longer content\n");
  ASSERT_TRUE(replace_file(dir / "state.toml", "new\n"));
  EXPECT_EQ(read_file(dir / "state.toml"), "new\n");
  // Empty content still creates the file.
  ASSERT_TRUE(replace_file(dir / "fresh.toml", ""));
  EXPECT_EQ(read_file(dir / "fresh.toml"), "");
  std::vector<std::string> names;
  // Listing every name shows that the replacement's temporary file is gone.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"fresh.toml", "state.toml"}));
}

TEST(ReplaceFile, AFolderThatCannotBeFlushedAfterTheRenameLeavesTheFileSaved) {
  TempDir dir;
  write_file(dir / "state.toml", "old\n");
  // The extra argument is called for the folder after the rename; failing it with code 5 must not
  // undo the save, so the result is a success that carries the folder's error.
  const auto refuse = [](const fs::path&) -> Result<void, OsError> { return unexpected(platform::os_error_from_code(5)); };
  const auto replaced = replace_file(dir / "state.toml", "new\n", FileAccess::Default, refuse);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(replaced->folder_not_flushed);
  EXPECT_EQ(replaced->folder_not_flushed->display(), "Input/output error (os error 5)");
  EXPECT_EQ(read_file(dir / "state.toml"), "new\n");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(RemoveInterruptedReplacements, RemovesOnlyWhatAReplacementLeavesBehind) {
  TempDir dir;
  // Leftovers are a dot, a name, a dot, 16 lower-case hex digits and ".tmp". Each kept name breaks
  // one of these rules: no .tmp suffix, only 4 digits, upper-case digits, an unrelated name, an
  // empty name, or no leading dot.
  const std::vector<std::string> leftovers{".credentials.toml.0123456789abcdef.tmp", ".server_id.toml.fedcba9876543210.tmp"};
  const std::vector<std::string> kept{"credentials.toml", ".server_id.toml.0123.tmp", ".x.0123456789ABCDEF.tmp",
                                      "permissions_file__1", ".0123456789abcdef.tmp", "a.0123456789abcdef.tmp"};
  for (const auto& name : leftovers) write_file(dir / name, "partial");
  for (const auto& name : kept) write_file(dir / name, "whole");
  auto removed = remove_interrupted_replacements(dir.path());
  std::ranges::sort(removed);
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / leftovers[0], dir / leftovers[1]}));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(entries(dir.path()), kept.size());
}

TEST(ReplaceFile, MakesOwnerOnlyFilesWhateverTheUmask) {
  TempDir dir;
  // With umask(0) a file could come out world-readable unless the mode is set explicitly; the old
  // umask is restored before any assertion, so a failure does not leave it changed for later
  // tests.
  const mode_t previous = umask(0);
  const auto written = replace_file(dir / "secret", "s", FileAccess::OwnerOnly);
  umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status(dir / "secret").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ReplaceFile, FailsWhenTheFolderCannotTakeTheFile) {
  TempDir dir;
  // A missing parent folder gives ENOENT's text.
  const auto missing = replace_file(dir / "no" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");

  fs::create_directory(dir / "taken");
  // Replacing a folder fails, and only that folder remains, with no temporary file beside it.
  const auto over_folder = replace_file(dir / "taken", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error().kind(), ErrorKind::Other);  // EISDIR
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace vekagent
