// A folder opened for work on its own entries stays the folder that was opened, whatever its path
// names afterwards; on Windows another program may hold an entry while it is looked at, and an
// entry is deleted through a handle with the rights that Windows asks of each call on it.

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "platform/files.h"
#include "temp_dir.h"
#ifdef _WIN32
#include "platform/windows/file_handles.h"
#include "windows_host.h"
#endif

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
#ifdef _WIN32
  // Windows opens the entry again for its deletion from its handle, but Wine reaches the file by
  // the name it had when it was looked at, which now leads to another file: the removal fails
  // there, and says so.
  if (testing::running_under_wine()) {
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::exists(dir / "moved" / "a"));
    return;
  }
#endif
  EXPECT_TRUE(removed) << removed.error().debug();
  EXPECT_FALSE(fs::exists(dir / "moved" / "a"));
}

#ifdef _WIN32
// The rights a handle was granted, as the system reads them back.
ACCESS_MASK granted_access(HANDLE handle) {
  PUBLIC_OBJECT_BASIC_INFORMATION information{};
  if (!NT_SUCCESS(NtQueryObject(handle, ObjectBasicInformation, &information, sizeof information, nullptr))) return 0;
  return information.GrantedAccess;
}

// Windows refuses each call on a handle that lacks the call's right, which Wine does not check:
// the rights granted are read back instead.
TEST(OpenedFolder, DeletesThroughAHandleThatHoldsTheRightsOfItsCallsAndNoneThatSharingCounts) {
  TempDir dir;
  testing::write_file(dir / "a", "");
  const std::wstring path = (dir / "a").wstring();
  const HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << GetLastError();
  const windows::Handle looked_at(opened);
  const auto deletable = windows::open_again_for_deletion(looked_at.get());
  ASSERT_TRUE(deletable) << deletable.error().debug();
  const ACCESS_MASK granted = granted_access(deletable->get());
  // The file information that tells which file it is, and the disposition that deletes it.
  EXPECT_EQ(granted & (FILE_READ_ATTRIBUTES | DELETE), ACCESS_MASK{FILE_READ_ATTRIBUTES | DELETE}) << std::hex << granted;
  EXPECT_EQ(granted & (FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE), 0u) << std::hex << granted;
}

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
