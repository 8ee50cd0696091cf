/*
 * Tests save_permissions_file, which decodes base64 text into a new file in a cache folder, and
 * remove_permissions_file. The file is named from random bytes, and an optional third argument
 * fills those bytes; all_zeros makes the name fixed, so a test can predict it or occupy it
 * beforehand. The failures shown here all report one generic message, except content that is not
 * UTF-8, which fails when read back as a file I/O error and leaves the file in place.
 */
#include "vek/permissions_file.h"

#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "no_file_growth.h"
#include "temp_dir.h"

namespace vekagent::vek {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// Byte filler passed to the save in place of random bytes; it zeroes the whole span, giving the
// same file name on every run.
void all_zeros(std::span<std::byte> buffer) { std::memset(buffer.data(), 0, buffer.size()); }

// Counts the folder's entries; a count of zero after a failed save shows that no partial file
// remains.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SavePermissionsFile, WritesTheDecodedBytesToAnOwnerOnlyFileAndLogsThem) {
  TempDir cache;
  LogCapture log;
  const mode_t previous = umask(0);
  const auto saved = save_permissions_file("aGVsbG8=", cache.path(), all_zeros);
  umask(previous);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, cache / "permissions_file__00000000000040008000000000000000");
  // 50 characters: the 18-character "permissions_file__" prefix plus 32 hexadecimal digits.
  EXPECT_EQ(saved->filename().string().size(), 50u);
  EXPECT_EQ(testing::read_file(*saved), "hello");
  EXPECT_EQ(fs::status(*saved).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The debug line carries the decoded content itself, after the saved path.
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Debug, "vekdaridudazudividuzav::vek", saved->string() + " content: hello"}}));
}

// An empty text gives an empty file and missing padding is accepted; two saves made without a
// filler receive different names.
TEST(SavePermissionsFile, AcceptsAnEmptyOrUnpaddedTextAndNamesEachFileAfresh) {
  TempDir cache;
  const auto empty = save_permissions_file("", cache.path());
  const auto unpadded = save_permissions_file("aGVsbG8", cache.path());
  ASSERT_TRUE(empty && unpadded);
  EXPECT_NE(*empty, *unpadded);
  EXPECT_EQ(testing::read_file(*empty), "");
  EXPECT_EQ(testing::read_file(*unpadded), "hello");
}

TEST(SavePermissionsFile, RefusesBadTextsAndUnwritableFilesAlike) {
  TempDir cache;
  for (const std::string_view text : {"aGVs\nbG8=", "aGVs bG8=", "aGVsb", "aGVsbG8=\n"}) {
    const auto saved = save_permissions_file(text, cache.path());
    ASSERT_FALSE(saved) << text;
    EXPECT_EQ(saved.error().display(), "Invalid parameters: Failed to save the permissions file");
  }
  EXPECT_EQ(entries(cache.path()), 0u);

  const auto no_folder = save_permissions_file("aGVsbG8=", cache / "missing");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().display(), "Invalid parameters: Failed to save the permissions file");
}

// A failed write leaves no part of the permissions behind; what stood in the file's place
// before is not the save's to remove.
TEST(SavePermissionsFile, AFailedWriteRemovesTheFileItCreatedAndNothingElse) {
  TempDir cache;
  {
    // While NoFileGrowth is in scope the save fails, and once the scope ends the folder is empty,
    // so the file the save had created was removed.
    testing::NoFileGrowth no_growth;
    const auto saved = save_permissions_file("aGVsbG8=", cache.path());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "Invalid parameters: Failed to save the permissions file");
  }
  EXPECT_EQ(entries(cache.path()), 0u);

  // A directory occupies the name that all_zeros produces; the save fails, and the directory
  // survives because cleanup removes only what the save created.
  const fs::path taken = cache / "permissions_file__00000000000040008000000000000000";
  fs::create_directory(taken);
  const auto saved = save_permissions_file("aGVsbG8=", cache.path(), all_zeros);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Invalid parameters: Failed to save the permissions file");
  EXPECT_TRUE(fs::is_directory(taken));
}

TEST(SavePermissionsFile, ContentThatIsNotUtf8FailsTheReadBackAndStays) {
  TempDir cache;
  const auto saved = save_permissions_file("//79", cache.path(), all_zeros);
  ASSERT_FALSE(saved);
  const fs::path path = cache / "permissions_file__00000000000040008000000000000000";
  EXPECT_EQ(saved.error().display(), "File I/O Error: " + path.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(testing::read_file(path), "\xff\xfe\xfd");
}

TEST(RemovePermissionsFile, DeletesTheFileAndOnlyWarnsWhenItCannot) {
  TempDir cache;
  const auto saved = save_permissions_file("aGk=", cache.path());
  ASSERT_TRUE(saved);
  LogCapture log;
  // Removing an existing file is silent; removing it again logs a warning with the system error
  // instead of failing the test.
  remove_permissions_file(*saved);
  EXPECT_EQ(entries(cache.path()), 0u);
  EXPECT_TRUE(log.lines().empty());

  remove_permissions_file(*saved);
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Warn, "vekdaridudazudividuzav::vek",
                              "Unable to remove permission file " + saved->string() +
                                  " (No such file or directory (os error 2))"}}));
}

}  // namespace
}  // namespace vekagent::vek
