/*
 * Tests one pass of cleanup_resources over the autorun mapping folder. Entries 61 s or 120 s old
 * are removed, while entries 30 s or 59 s old and future-dated ones are kept. Failures are logged
 * as warnings: a missing folder, an entry that cannot be removed, a file another program holds,
 * and a folder that is itself a link. The CleanupResources fixture makes dated entries in a
 * temporary folder, runs a pass on its io_context with a one-thread pool for the file work, and
 * returns the agent's log lines as "LEVEL message".
 */
#include "agent/cleanup.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/log_target.h"
#include "log_capture.h"
#include "system_texts.h"
#include "temp_dir.h"

namespace vekagent::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::Gt;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

class CleanupResources : public ::testing::Test {
 protected:
  // Runs one pass; the agent's lines as "LEVEL message".
  std::vector<std::string> pass() {
    bool done = false;
    // The pass runs on io_, and its file work goes to pool_. run_one handles one completion at a
    // time until the pass's own completion sets done.
    boost::asio::co_spawn(io_, cleanup_resources(folder_, pool_.get_executor()), [&](std::exception_ptr) { done = true; });
    while (!done) io_.run_one();
    return log_.leveled_lines(kLogTarget);
  }

  fs::path entry(const std::string& name, std::chrono::milliseconds age) {
    // Writes a small file and moves its modification time back by `age`; a negative age dates it
    // in the future.
    const fs::path path = folder_ / name;
    std::ofstream(path) << "mapping";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  // A folder last modified `age` ago.
  static void make_folder(const fs::path& path, std::chrono::seconds age) {
    // Created first, so that there is a folder to date.
    fs::create_directories(path);
#ifdef _WIN32
    // The C library cannot date a folder on Windows.
    const HANDLE folder = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};  // of 100 ns
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns ticks, so one second is 10,000,000 ticks and 120 s moves the time
    // back 1,200,000,000 ticks.
    ticks.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10'000'000;
    const FILETIME modified{ticks.LowPart, ticks.HighPart};
    // Only the last write time is set; the null pointers leave the creation and access times as
    // they are.
    EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &modified));
    CloseHandle(folder);
#else
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
#endif
  }

  testing::LogCapture log_;
  testing::TempDir files_;
  // Not created here: each test makes it when it needs it, so the missing-folder case needs no
  // removal.
  fs::path folder_ = files_ / "autorun-mapping";
  // The pool goes first: its last completion may still be handing over to the io_context.
  boost::asio::io_context io_;
  // One thread carries the pass's file work.
  boost::asio::thread_pool pool_{1};
};

TEST_F(CleanupResources, AMissingFolderIsReportedOnce) {
  const auto lines = pass();
  // The start line and one warning; a missing folder ends the pass with nothing else logged.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DEBUG Resources cleanup started");
  const std::string warning = "WARN Error trying to cleanup autorun mapping files: File I/O Error: " + folder_.string() + ": ";
#ifdef _WIN32
  // The system's message for a path that is not found, closed by its own period; Wine words it
  // otherwise than Windows.
  const std::string code = ". (os error 3)";
  // The message between varies, so only its frame is checked. SizeIs requires some message text
  // between the two parts.
  EXPECT_THAT(lines[1], AllOf(StartsWith(warning), EndsWith(code), SizeIs(Gt(warning.size() + code.size()))));
#else
  EXPECT_EQ(lines[1], warning + "No such file or directory (os error 2)");
#endif
}

TEST_F(CleanupResources, RemovesEntriesFromAMinuteOn) {
  fs::create_directories(folder_);
  const fs::path fresh = entry("fresh", std::chrono::seconds(30));
  // 59 s, one second under the minute, is kept, while 61 s is removed.
  const fs::path almost = entry("almost", std::chrono::milliseconds(59'000));
  const fs::path stale = entry("stale", std::chrono::seconds(61));
  const fs::path future = entry("future", -std::chrono::seconds(3600));
  const auto lines = pass();
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(almost));
  EXPECT_TRUE(fs::exists(future));  // not stale, and no stop for the entries after it
  EXPECT_FALSE(fs::exists(stale));
  // Unordered because the order of a folder's listing is not fixed. Each entry is logged as
  // processed, and only the stale one as removed.
  EXPECT_THAT(lines, UnorderedElementsAre("DEBUG Resources cleanup started",
                                          "DEBUG Processing autorun mapping file " + fresh.string(),
                                          "DEBUG Processing autorun mapping file " + almost.string(),
                                          "DEBUG Processing autorun mapping file " + stale.string(),
                                          "DEBUG Processing autorun mapping file " + future.string(),
                                          "INFO Removing old autorun mapping file " + stale.string()));
}

TEST_F(CleanupResources, AnEntryThatCannotBeRemovedIsReportedAndThePassGoesOn) {
  fs::create_directories(folder_);
  const fs::path sub = folder_ / "sub";
  // A stale folder: its removal is attempted and refused, and the pass goes on.
  make_folder(sub, std::chrono::seconds(120));
  std::vector<fs::path> kept{sub};
#ifdef _WIN32
  // Windows refuses to delete a read-only file as it refuses a folder.
  kept.push_back(entry("read-only", std::chrono::seconds(120)));
  fs::permissions(kept.back(), fs::perms::owner_write, fs::perm_options::remove);
#endif
  const fs::path stale = entry("stale", std::chrono::seconds(120));
  const auto lines = pass();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_THAT(lines, Contains("INFO Removing old autorun mapping file " + stale.string()));
  // Each refused entry is announced as removed, then warned with the text of
  // entry_not_removable_error.
  for (const fs::path& path : kept) {
    EXPECT_TRUE(fs::exists(path));
    EXPECT_THAT(lines, Contains("INFO Removing old autorun mapping file " + path.string()));
    EXPECT_THAT(lines, Contains(fmt::format("WARN Error trying to cleanup autorun mapping files: File I/O Error: {}: {}",
                                            path.string(),
                                            testing::os_error_text(testing::entry_not_removable_error()))));
  }
#ifdef _WIN32
  // Write access is given back only after the checks, so the temporary folder can be deleted.
  fs::permissions(kept.back(), fs::perms::owner_write, fs::perm_options::add);  // for the test folder's removal
#endif
}

#ifdef _WIN32
// Another program's hold on a file, open for writing without sharing its deletion, as the
// display server may hold its files.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
  }
  // Closing at the end of the test releases the hold, so the temporary folder can be removed.
  ~HeldFile() { CloseHandle(handle_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool write(std::string_view bytes) const {
    DWORD written = 0;
    // True only when every byte was written.
    return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  HANDLE handle_;
};

TEST_F(CleanupResources, AFileHeldWithoutSharingItsDeletionIsLeftAloneWhileYoungAndReportedOnceStale) {
  fs::create_directories(folder_);
  const fs::path young = entry("young", std::chrono::seconds(30));
  const fs::path held_stale = entry("held-stale", std::chrono::seconds(120));
  const fs::path stale = entry("stale", std::chrono::seconds(120));
  // Both holds stay open through the whole pass.
  const HeldFile young_hold(young);
  const HeldFile stale_hold(held_stale);
  const auto lines = pass();
  EXPECT_THAT(lines, UnorderedElementsAre("DEBUG Resources cleanup started",
                                          "DEBUG Processing autorun mapping file " + young.string(),
                                          "DEBUG Processing autorun mapping file " + held_stale.string(),
                                          "DEBUG Processing autorun mapping file " + stale.string(),
                                          "INFO Removing old autorun mapping file " + held_stale.string(),
                                          StartsWith("WARN Error trying to cleanup autorun mapping files: File I/O "
                                                     "Error: " + held_stale.string() + ": "),
                                          "INFO Removing old autorun mapping file " + stale.string()));
  // The system's sharing violation.
  EXPECT_THAT(lines, Contains(EndsWith(". (os error 32)")));
  // The young file's handle still writes after the pass, so the pass neither deleted the file nor
  // broke the hold.
  EXPECT_TRUE(young_hold.write(" and more"));
  EXPECT_TRUE(fs::exists(young));
  // The held stale file survives its failed removal.
  EXPECT_TRUE(fs::exists(held_stale));
  EXPECT_FALSE(fs::exists(stale));
}
#endif

// Links are not followed: neither the folder's own nor an entry's.

#ifdef _WIN32
// Makes `link` a junction to `target`; false where the file system has no junctions (Wine's).
bool link_folder(const fs::path& link, const fs::path& target) {
  // The junction is set on an empty folder.
  fs::create_directory(link);
  // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself rather than anything it points to, and
  // BACKUP_SEMANTICS is what allows a folder to be opened. Nothing is shared while the handle is
  // open.
  const HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // A mount point's reparse data: its substitute name (an NT path) and its print name, each
  // ending in a NUL.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  const auto substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  const auto print_bytes = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::vector<WORD> data{0, substitute_bytes, static_cast<WORD>(substitute_bytes + sizeof(WCHAR)), print_bytes};
  data.insert(data.end(), substitute.begin(), substitute.end());
  data.push_back(0);
  data.insert(data.end(), print.begin(), print.end());
  data.push_back(0);
  // The data length in bytes covers 4 header WORDs plus both names and their NULs: 16 WORDs, or 32
  // bytes, in the example above.
  const auto data_bytes = static_cast<WORD>(data.size() * sizeof(WORD));
  // The reparse buffer holds the tag split into its low and high WORDs, the data length and a
  // reserved zero, followed by the data.
  std::vector<WORD> buffer{LOWORD(IO_REPARSE_TAG_MOUNT_POINT), HIWORD(IO_REPARSE_TAG_MOUNT_POINT), data_bytes, 0};
  buffer.insert(buffer.end(), data.begin(), data.end());
  DWORD returned = 0;
  const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size() * sizeof(WORD)), nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  // False when the file system refuses the reparse point.
  return made;
}

// The system's error for a reparse point that is not to be followed.
const std::string kLinkedFolderErrorEnd = ". (os error 4395)";
#else
bool link_folder(const fs::path& link, const fs::path& target) {
  // Makes `link` a symbolic link to `target`; this version always reports success.
  fs::create_directory_symlink(target, link);
  return true;
}

const std::string kLinkedFolderErrorEnd = "Not a directory (os error 20)";
#endif

TEST_F(CleanupResources, AFolderThatIsALinkIsNotListed) {
  // A stale file that can be reached only through the link.
  const fs::path elsewhere = files_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path stale = elsewhere / "stale";
  std::ofstream(stale) << "mapping";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::seconds(120));
  // The mapping folder itself is made the link.
  if (!link_folder(folder_, elsewhere)) GTEST_SKIP() << "the file system makes no junctions";
  const auto lines = pass();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DEBUG Resources cleanup started");
  EXPECT_THAT(lines[1], AllOf(StartsWith("WARN Error trying to cleanup autorun mapping files: File I/O Error: " +
                                         folder_.string() + ": "),
                              EndsWith(kLinkedFolderErrorEnd)));
  // The stale file behind the link is kept, so the link was not followed.
  EXPECT_TRUE(fs::exists(stale));
}

#ifndef _WIN32
// The link's own modification time.
void set_link_age(const fs::path& link, std::chrono::seconds age) {
  const auto time = std::chrono::system_clock::now() - age;
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // The access time is set in whole seconds, and the modification time also carries the fraction
  // as nanoseconds. For example, 1000.25 s after the epoch gives {1000, 0} and {1000, 250000000}.
  // Using floor keeps the nanoseconds between 0 and 999,999,999, even before the epoch.
  const timespec times[2] = {{seconds.count(), 0},
                             {seconds.count(), std::chrono::nanoseconds(since_epoch - seconds).count()}};
  // AT_SYMLINK_NOFOLLOW dates the link itself and leaves its target untouched.
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(CleanupResources, ALinkIsJudgedByItsOwnAgeAndRemovedItself) {
  fs::create_directories(folder_);
  const fs::path target = files_ / "target";
  std::ofstream(target) << "elsewhere";
  // The target is stale, so keeping fresh_link shows that the link's own age is the one judged.
  fs::last_write_time(target, fs::file_time_type::clock::now() - std::chrono::seconds(120));
  const fs::path fresh_link = folder_ / "fresh-link";
  const fs::path stale_link = folder_ / "stale-link";
  const fs::path folder_link = folder_ / "folder-link";
  fs::create_symlink(target, fresh_link);
  fs::create_symlink(target, stale_link);
  // A link to the folder that holds the mapping folder; following it would lead back to the
  // mapping folder itself.
  fs::create_directory_symlink(files_.path(), folder_link);
  set_link_age(fresh_link, std::chrono::seconds(30));
  set_link_age(stale_link, std::chrono::seconds(120));
  set_link_age(folder_link, std::chrono::seconds(120));
  const auto lines = pass();
  EXPECT_TRUE(fs::is_symlink(fresh_link));
  EXPECT_FALSE(fs::is_symlink(stale_link));
  EXPECT_FALSE(fs::is_symlink(folder_link));
  EXPECT_TRUE(fs::exists(target));
  // The target and the mapping folder remain, because removing a link deleted only the link.
  EXPECT_TRUE(fs::exists(folder_));
  EXPECT_THAT(lines, UnorderedElementsAre("DEBUG Resources cleanup started",
                                          "DEBUG Processing autorun mapping file " + fresh_link.string(),
                                          "DEBUG Processing autorun mapping file " + stale_link.string(),
                                          "DEBUG Processing autorun mapping file " + folder_link.string(),
                                          "INFO Removing old autorun mapping file " + stale_link.string(),
                                          "INFO Removing old autorun mapping file " + folder_link.string()));
}
#endif

}  // namespace
}  // namespace vekagent::agent
