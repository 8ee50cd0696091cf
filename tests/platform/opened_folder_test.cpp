// A folder opened for work on its own entries stays the folder that was opened, whatever its path
// names afterwards; on Windows another program may hold an entry while it is looked at.

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "platform/files.h"
#include "temp_dir.h"

namespace vekagent::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(OpenedFolder, WorksOnItsOwnEntriesAfterItsPathNamesAnotherFolder) {
  TempDir dir;
  fs::create_directory(dir / "mapping");
  testing::write_file(dir / "mapping" / "a", "opened");
  fs::last_write_time(dir / "mapping" / "a", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto folder = OpenedFolder::open(dir / "mapping");
  ASSERT_TRUE(folder) << folder.error().debug();

  fs::rename(dir / "mapping", dir / "moved");
  fs::create_directory(dir / "mapping");
  testing::write_file(dir / "mapping" / "a", "in its place");
  testing::write_file(dir / "mapping" / "b", "");

  const auto names = folder->list();
  ASSERT_TRUE(names) << names.error().debug();
  std::set<fs::path> listed;
  for (const ListedEntry& name : *names) listed.insert(name.value());
  EXPECT_EQ(listed, std::set<fs::path>{"a"});
  auto entry = folder->entry("a");
  ASSERT_TRUE(entry) << entry.error().debug();
  // The opened folder's entry, an hour old, not the new one of the same name.
  EXPECT_LT(entry->modified(), std::chrono::system_clock::now() - std::chrono::minutes(30));
  const auto removed = folder->remove(std::move(*entry));
  EXPECT_EQ(testing::read_file(dir / "mapping" / "a"), "in its place");
  // Windows opens the entry again for its deletion from its handle, but Wine reaches the file by
  // the name it had when it was looked at, which now leads to another file: the removal fails
  // there, and says so.
  EXPECT_EQ(removed.has_value(), !fs::exists(dir / "moved" / "a"));
#ifndef _WIN32
  EXPECT_TRUE(removed) << removed.error().debug();
#endif
}

#ifdef _WIN32
TEST(OpenedFolder, LooksAtAnEntryWithoutKeepingAnotherProgramFromHoldingIt) {
  TempDir dir;
  fs::create_directory(dir / "mapping");
  testing::write_file(dir / "mapping" / "a", "held");
  auto folder = OpenedFolder::open(dir / "mapping");
  ASSERT_TRUE(folder) << folder.error().debug();
  auto entry = folder->entry("a");
  ASSERT_TRUE(entry) << entry.error().debug();
  // Another program opens the file, without sharing its deletion, while the entry is looked at.
  const std::wstring path = (dir / "mapping" / "a").wstring();
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << "the entry's handle keeps the file from being held: " << GetLastError();
  const auto removed = folder->remove(std::move(*entry));
  CloseHandle(held);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(dir / "mapping" / "a"));
}
#endif

}  // namespace
}  // namespace vekagent::platform
