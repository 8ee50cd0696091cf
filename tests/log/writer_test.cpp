/*
 * Tests start_log_file, which installs a writer thread that appends each line logged through the
 * LOG_ macros to agent.log in the given folder. It returns a shared guard, and the writer keeps
 * running until the last copy of that guard is released. HeldClock is passed in as the writer's
 * local clock, so a test can hold the writer at its first write and count how many writes reach
 * the clock. The fixture's destructor calls uninstall, so each test starts with no writer
 * installed.
 */
#include "log/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "temp_dir.h"

namespace vekagent::log {
namespace {

constexpr std::string_view kTarget = "vekdaridudazudividuzav::test";

// getline stops at the end of the text, so a final newline adds no empty entry.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::istringstream text(testing::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The local hour of every write is the same; the first write waits until the test releases
// it, so the test decides when the writer thread gets going.
class HeldClock {
 public:
  // The returned clock counts the write and wakes any waiter before it blocks. That lets
  // wait_for_writes see the writer arrive even while the clock is holding it.
  LocalClock clock() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++writes_;
      changed_.notify_all();
      // released_ never goes back to false, so once release is called every later write passes
      // straight through.
      changed_.wait(lock, [this] { return released_; });
      return platform::LocalHour{2024, 3, 5, 7};
    };
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Blocks until at least count writes have reached the clock, whether or not they have been let
  // through yet.
  void wait_for_writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writes_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t writes_ = 0;
  bool released_ = false;
};

class LogWriterTest : public ::testing::Test {
 protected:
  // Removes whatever writer the test installed, including one left behind by an assertion that
  // failed early.
  ~LogWriterTest() override { uninstall(); }

  std::filesystem::path log_path() const { return folder / "agent.log"; }

  testing::TempDir folder;
  HeldClock clock;
};

TEST_F(LogWriterTest, ReleasingTheLastGuardWritesOutEveryQueuedLine) {
  // The clock is released before the start, so no write is held; this test checks only the content
  // and order of the lines.
  clock.release();
  auto started = start_log_file({folder.path()}, Level::Debug, clock.clock());
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::shared_ptr<LogWriterGuard> first = std::move(*started);
  // The second owner keeps the writer running after the first one is reset.
  std::shared_ptr<LogWriterGuard> second = first;

  for (int i = 0; i < 1000; ++i) LOG_INFO(kTarget, "line {}", i);
  LOG_TRACE(kTarget, "above the maximum level");
  first.reset();
  LOG_DEBUG(kTarget, "after the first release");
  second.reset();
  LOG_ERROR(kTarget, "after the writer ended");

  const std::vector<std::string> lines = file_lines(log_path());
  // 1001 is the 1000 info lines plus the debug line, which was logged while the second guard still
  // held the writer. The trace line is above Level::Debug, and the error line comes after the
  // writer has ended.
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_THAT(lines.front(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} .*"));
  // What follows the time of each line.
  const std::string thread = fmt::format("ThreadId({:02})", current_thread_number());
  for (int i = 0; i < 1000; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    // The time takes 26 characters (10 for the date, 1 space, 8 for the clock, 1 dot, 6 digits),
    // plus one space, which makes 27. The level is padded to five characters, so INFO gets a
    // leading space and DEBUG does not.
    EXPECT_EQ(line.substr(27), fmt::format(" INFO {} vekdaridudazudividuzav::test: line {}", thread, i));
  }
  EXPECT_EQ(lines.back().substr(27), fmt::format("DEBUG {} vekdaridudazudividuzav::test: after the first release", thread));
}

TEST_F(LogWriterTest, LinesBeyondTheQueuesRoomAreDroppedWhileTheWriterIsBehind) {
  // UINT64_MAX keeps any size limit from splitting the file while a full queue is written out.
  const LogFileSettings no_size_limit{folder.path(), Rotation::Daily, UINT64_MAX};
  auto guard = start_log_file(no_size_limit, Level::Info, clock.clock());
  ASSERT_TRUE(guard.has_value()) << guard.error().display();
  LOG_INFO(kTarget, "first");
  clock.wait_for_writes(1);  // the writer has taken the first line and is held

  // With the writer held, only kLogQueueCapacity lines fit in the queue. If the capacity were 8,
  // "queued 0" to "queued 7" would be kept and "queued 8" to "queued 17" dropped.
  for (std::size_t i = 0; i < kLogQueueCapacity + 10; ++i) LOG_INFO(kTarget, "queued {}", i);
  clock.release();
  // One write for "first" plus one for each kept line. Waiting for all of them makes the reset
  // come after every kept line has reached the clock.
  clock.wait_for_writes(1 + kLogQueueCapacity);
  guard->reset();

  const std::vector<std::string> lines = file_lines(log_path());
  ASSERT_EQ(lines.size(), 1 + kLogQueueCapacity);
  EXPECT_TRUE(lines.front().ends_with(": first"));
  EXPECT_TRUE(lines.back().ends_with(fmt::format(": queued {}", kLogQueueCapacity - 1))) << lines.back();
}

TEST_F(LogWriterTest, AFolderThatCannotTakeTheFileFailsAndInstallsNothing) {
  // The folder does not exist, so the file cannot be created and the start fails with the OS error
  // for a missing path.
  const auto started = start_log_file({folder / "missing"}, Level::Trace, clock.clock());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().display(), "No such file or directory (os error 2)");
  // A failed start installs nothing, so even the most severe level is disabled.
  EXPECT_FALSE(enabled(Level::Error));
}

}  // namespace
}  // namespace vekagent::log
