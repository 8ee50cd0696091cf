#include "agent/cleanup.h"

#include <fstream>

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
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class CleanupResources : public ::testing::Test {
 protected:
  // Runs one pass; the agent's lines as "LEVEL message".
  std::vector<std::string> pass() {
    bool done = false;
    boost::asio::co_spawn(io_, cleanup_resources(folder_, pool_.get_executor()), [&](std::exception_ptr) { done = true; });
    while (!done) io_.run_one();
    return log_.leveled_lines(kLogTarget);
  }

  fs::path entry(const std::string& name, std::chrono::milliseconds age) {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "mapping";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  testing::LogCapture log_;
  testing::TempDir files_;
  fs::path folder_ = files_ / "autorun-mapping";
  // The pool goes first: its last completion may still be handing over to the io_context.
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
};

TEST_F(CleanupResources, AMissingFolderIsReportedOnce) {
  EXPECT_THAT(pass(), ElementsAre("DEBUG Resources cleanup started",
                                  fmt::format("WARN Error trying to cleanup autorun mapping files: File I/O Error: {}: "
                                              "No such file or directory (os error 2)",
                                              folder_.string())));
}

TEST_F(CleanupResources, RemovesEntriesFromAMinuteOn) {
  fs::create_directories(folder_);
  const fs::path fresh = entry("fresh", std::chrono::seconds(30));
  const fs::path almost = entry("almost", std::chrono::milliseconds(59'000));
  const fs::path stale = entry("stale", std::chrono::seconds(61));
  const fs::path future = entry("future", -std::chrono::seconds(3600));
  const auto lines = pass();
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(almost));
  EXPECT_TRUE(fs::exists(future));  // not stale, and no stop for the entries after it
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_THAT(lines, UnorderedElementsAre("DEBUG Resources cleanup started",
                                          "DEBUG Processing autorun mapping file " + fresh.string(),
                                          "DEBUG Processing autorun mapping file " + almost.string(),
                                          "DEBUG Processing autorun mapping file " + stale.string(),
                                          "DEBUG Processing autorun mapping file " + future.string(),
                                          "INFO Removing old autorun mapping file " + stale.string()));
}

TEST_F(CleanupResources, AnEntryThatCannotBeRemovedIsReportedAndThePassGoesOn) {
  fs::create_directories(folder_);
#ifdef _WIN32
  // A read-only file: the C library cannot date a folder on Windows.
  const fs::path kept = entry("sub", std::chrono::seconds(120));
  fs::permissions(kept, fs::perms::owner_write, fs::perm_options::remove);
#else
  const fs::path kept = folder_ / "sub";
  fs::create_directories(kept);
  fs::last_write_time(kept, fs::file_time_type::clock::now() - std::chrono::seconds(120));
#endif
  const fs::path stale = entry("stale", std::chrono::seconds(120));
  const auto lines = pass();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_THAT(lines, ::testing::Contains(fmt::format("WARN Error trying to cleanup autorun mapping files: File I/O Error: {}: {}",
                                                     kept.string(),
                                                     testing::os_error_text(testing::entry_not_removable_error()))));
  EXPECT_THAT(lines, ::testing::Contains("INFO Removing old autorun mapping file " + stale.string()));
#ifdef _WIN32
  fs::permissions(kept, fs::perms::owner_write, fs::perm_options::add);  // for the test folder's removal
#endif
}

}  // namespace
}  // namespace vekagent::agent
