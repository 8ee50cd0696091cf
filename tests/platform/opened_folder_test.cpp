// A folder opened for work on its own entries stays the folder that was opened, whatever its path
// names afterwards.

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
  ASSERT_TRUE(removed) << removed.error().debug();
  EXPECT_EQ(testing::read_file(dir / "mapping" / "a"), "in its place");
#ifndef _WIN32
  // Windows removes the entry through its handle too, but Wine removes it by the name it had
  // when it was opened, and keeps it when that name now leads to another file.
  EXPECT_FALSE(fs::exists(dir / "moved" / "a"));
#endif
}

}  // namespace
}  // namespace vekagent::platform
