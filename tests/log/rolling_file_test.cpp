/*
 * Checks RollingFile, which appends lines to agent.log and, before a write, rotates it when the
 * injected local hour or day changes (per Rotation) or when its size has reached max_size.
 * Rotating shifts each numbered copy agent.log.N up by one and drops the oldest past the rotate
 * count. RollingFileTest passes a clock lambda that returns its now field, and write sets now
 * before each line, so every case decides when rotation happens. Table-driven cases seed files,
 * write lines and compare the folder's full contents. Other tests cover failed renames, an
 * unlistable folder, a vanished folder, and opening in a folder that does not exist.
 */
#include "log/rolling_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

#include "base/debug.h"
#include "temp_dir.h"

namespace vekagent::log {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Used as max_size, this limit is never reached. Used as rotate, it lets every existing copy move
// up.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Only the day and hour vary; year and month are fixed.
platform::LocalHour hour_of(unsigned day, unsigned hour) { return {2024, 3, day, hour}; }

// Every regular file in the folder with its content.
Files folder_contents(const fs::path& folder) {
  // Only regular files are listed, so folders inside the log folder are left out of the
  // comparison.
  Files files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = testing::read_file(entry.path());
  }
  return files;
}

// A log file in a fresh folder whose clock the test sets before each write.
class RollingFileTest : public ::testing::Test {
 protected:
  void open(Rotation rotation, std::uint64_t max_size, std::uint64_t rotate) {
    // The clock lambda reads now each time it is called, so setting now before a write changes the
    // time RollingFile sees.
    auto opened = RollingFile::open({folder.path(), rotation, max_size, rotate}, [this] { return now; });
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    file.emplace(std::move(*opened));
  }

  void write(platform::LocalHour at, std::string_view line) {
    now = at;
    file->write(line);
    // Flushing after each line makes the folder's contents reflect every line before they are
    // compared.
    file->flush();
  }

  std::string rotation_warning(std::string_view error) const {
    // The expected standard-error text: the log path as display_path gives it, then the operating
    // system's error text.
    return "WARNING: Failed to rotate logfile " + display_path(folder / "agent.log") + ": " + std::string(error) + "\n";
  }

  testing::TempDir folder;
  platform::LocalHour now = hour_of(1, 0);
  std::optional<RollingFile> file;
};

struct Write {
  platform::LocalHour at;
  std::string line;
};

struct RotationCase {
  std::string name;
  Rotation rotation;
  std::uint64_t max_size;
  std::uint64_t rotate;
  Files before;
  std::vector<Write> writes;
  Files after;
};

class RotationTest : public RollingFileTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, LeavesTheExpectedFiles) {
  const RotationCase& c = GetParam();
  // Files are seeded before open, since open takes the size of an existing agent.log into account
  // (the case at the limit relies on this).
  for (const auto& [name, content] : c.before) testing::write_file(folder / name, content);
  open(c.rotation, c.max_size, c.rotate);
  for (const Write& w : c.writes) write(w.at, w.line);
  EXPECT_EQ(folder_contents(folder.path()), c.after);
}

// Worked sizes: with max_size 4, "ab\n" leaves 3 bytes, which is under 4, so "cd\n" is appended to
// make 6, and the third write sees 6 ≥ 4 and rotates first. With max_size 0, even the first write
// rotates the new empty file, which ends as the empty agent.log.3. In the hourly case, day 2 hour
// 8 rotates after day 1 hour 8 because the day differs. In the huge case, the copy numbered at the
// uint64 maximum cannot move up and is deleted.
const RotationCase kRotationCases[] = {
    {"DailyRotatesOnANewDayOnly", Rotation::Daily, kNoLimit, 9,
     // The first write never rotates by time, whatever day the file was written on.
     {{"agent.log", "old\n"}},
     {{hour_of(1, 7), "a\n"}, {hour_of(1, 23), "b\n"}, {hour_of(2, 0), "c\n"}, {hour_of(2, 5), "d\n"}},
     {{"agent.log.1", "old\na\nb\n"}, {"agent.log", "c\nd\n"}}},
    {"HourlyRotatesOnANewHourOrDay", Rotation::Hourly, kNoLimit, 9, {},
     {{hour_of(1, 7), "a\n"}, {hour_of(1, 7), "b\n"}, {hour_of(1, 8), "c\n"}, {hour_of(2, 8), "d\n"}},
     {{"agent.log.2", "a\nb\n"}, {"agent.log.1", "c\n"}, {"agent.log", "d\n"}}},
    {"SizeLimitComparesTheSizeBeforeTheWrite", Rotation::Daily, 4, 9, {},
     {{hour_of(1, 0), "ab\n"}, {hour_of(1, 0), "cd\n"}, {hour_of(1, 0), "ef\n"}},
     {{"agent.log.1", "ab\ncd\n"}, {"agent.log", "ef\n"}}},
    {"ZeroMaxSizeRotatesBeforeEveryLine", Rotation::Daily, 0, 9, {},
     {{hour_of(1, 0), "a\n"}, {hour_of(1, 0), "b\n"}, {hour_of(1, 0), "c\n"}},
     {{"agent.log.3", ""}, {"agent.log.2", "a\n"}, {"agent.log.1", "b\n"}, {"agent.log", "c\n"}}},
    {"ExistingFileAtTheLimitRotatesBeforeTheFirstLine", Rotation::Daily, 10, 9, {{"agent.log", "0123456789"}},
     {{hour_of(1, 0), "a\n"}},
     {{"agent.log.1", "0123456789"}, {"agent.log", "a\n"}}},
    {"RotateZeroKeepsOneCopy", Rotation::Daily, kNoLimit, 0, {},
     {{hour_of(1, 0), "a\n"}, {hour_of(2, 0), "b\n"}, {hour_of(3, 0), "c\n"}},
     {{"agent.log.1", "b\n"}, {"agent.log", "c\n"}}},
    {"RotateThreeDeletesTheOldestCopy", Rotation::Daily, 1, 3,
     {{"agent.log", "0\n"}, {"agent.log.1", "1\n"}, {"agent.log.2", "2\n"}, {"agent.log.3", "3\n"}},
     {{hour_of(1, 0), "a\n"}},
     {{"agent.log.3", "2\n"}, {"agent.log.2", "1\n"}, {"agent.log.1", "0\n"}, {"agent.log", "a\n"}}},
    // Only the copies there are move: gaps stay, other names are left alone, the last is deleted.
    {"HugeRotateMovesOnlyExistingCopies", Rotation::Daily, 1, kNoLimit,
     {{"agent.log", "0\n"}, {"agent.log.2", "2\n"}, {"agent.log.5", "5\n"}, {"agent.log.07", "x\n"},
      {"agent.log.1x", "y\n"}, {"agent.log.18446744073709551615", "oldest\n"},
      {"agent.log.99999999999999999999", "z\n"}},
     {{hour_of(1, 0), "a\n"}},
     {{"agent.log", "a\n"}, {"agent.log.1", "0\n"}, {"agent.log.3", "2\n"}, {"agent.log.6", "5\n"},
      {"agent.log.07", "x\n"}, {"agent.log.1x", "y\n"}, {"agent.log.99999999999999999999", "z\n"}}},
};

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(RollingFile, RotationTest, ::testing::ValuesIn(kRotationCases),
                         [](const auto& test) { return test.param.name; });

// A non-empty folder named agent.log.1 makes the rename of agent.log fail. max_size 1 forces a
// rotation attempt on the first write. The failure is reported on standard error, and the line is
// appended to the file that could not be rotated.
TEST_F(RollingFileTest, AFailedRenameIsReportedAndTheLineStillWritten) {
  testing::write_file(folder / "agent.log", "old\n");
  fs::create_directory(folder / "agent.log.1");
  testing::write_file(folder / "agent.log.1" / "inside", "");
  open(Rotation::Daily, 1, 1);

  ::testing::internal::CaptureStderr();
  write(hour_of(1, 0), "a\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), rotation_warning("Is a directory (os error 21)"));
  EXPECT_EQ(testing::read_file(folder / "agent.log"), "old\na\n");
}

// Runs `scenario` in a child process that cannot list `folder` but may still create and
// rename files in it (the folder's read permission taken away; root gives up its rights
// first, since they ignore permissions). Returns the child's exit status.
int run_unable_to_list(const fs::path& folder, const std::function<void()>& scenario) {
  // Read bits are removed while write and execute bits are kept, so names in the folder can be
  // created and renamed but not listed.
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                              fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
  // The privilege change happens in a forked child, so the test process keeps its own rights.
  // _exit ends the child without running the parent's cleanup. Exit status 2 means dropping
  // privileges failed.
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // setgid must come before setuid, because once the user id is no longer root the group can no
    // longer be changed.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    scenario();
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  // Owner rights are restored so that the folder can be listed afterwards.
  fs::permissions(folder, fs::perms::owner_all);
  return status;
}

TEST_F(RollingFileTest, AFolderThatCannotBeListedKeepsItsCopies) {
  testing::write_file(folder / "agent.log", "old\n");
  testing::write_file(folder / "agent.log.1", "newest copy\n");
  // The files are opened to everyone, so the unprivileged child can still open and rename them.
  for (const auto& entry : fs::directory_iterator(folder.path())) fs::permissions(entry.path(), fs::perms::all);

  ::testing::internal::CaptureStderr();
  const int status = run_unable_to_list(folder.path(), [this] {
    open(Rotation::Daily, 1, 9);
    write(hour_of(1, 0), "a\n");
  });
  // The child inherits the redirected standard error, so its warning is captured here in the
  // parent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), rotation_warning("Permission denied (os error 13)"));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Without a listing, rotation stops: agent.log.1 keeps its content, and the line is appended to
  // agent.log.
  EXPECT_EQ(folder_contents(folder.path()), (Files{{"agent.log", "old\na\n"}, {"agent.log.1", "newest copy\n"}}));
}

TEST_F(RollingFileTest, ALineThatFindsNoFolderIsLostAndLoggingResumesWhenItIsBack) {
  // max_size 0 makes the write try to rotate. The folder is removed only after opening.
  open(Rotation::Daily, 0, 9);
  fs::remove_all(folder.path());

  ::testing::internal::CaptureStderr();
  write(hour_of(1, 0), "lost\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), rotation_warning("No such file or directory (os error 2)"));

  // Once the folder exists again, the next write starts a new agent.log holding only "kept", with
  // no warning.
  fs::create_directory(folder.path());
  ::testing::internal::CaptureStderr();
  write(hour_of(1, 0), "kept\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(folder_contents(folder.path()), (Files{{"agent.log", "kept\n"}}));
}

TEST_F(RollingFileTest, OpeningInAMissingFolderFails) {
  // Only the folder is given, so the other options keep their defaults. Opening fails with the
  // operating system's error text.
  const auto opened = RollingFile::open({folder / "missing"}, [] { return hour_of(1, 0); });
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().display(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vekagent::log
