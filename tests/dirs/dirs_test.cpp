/*
 * Tests how the program finds its folders: the install root comes from the nearest bin or lib
 * folder in the executable's path, and compute_dirs builds the folder table from HOME and the XDG
 * variables. The fixture points those variables into a temporary folder and puts back their
 * earlier values after each test. compute_dirs creates only the cache folder, with owner-only
 * rights, and keeps an existing one as it is. It fails with a different error when a file blocks
 * the cache folder and when no base folders can be found.
 */
#include "dirs/dirs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/folders.h"
#include "platform/system_errors.h"
#include "temp_dir.h"

namespace vekagent::dirs {
namespace {

namespace fs = std::filesystem;
using vekagent::testing::LogCapture;
using vekagent::testing::TempDir;

// The nearest bin or lib folder above the executable decides, and its parent gets the folder name.
// The match is case-sensitive, and with no match the root is used: /opt/a/agent gives /conf, and a
// bare "agent" gives a relative "conf".
TEST(InstallRoot, IsTheParentOfTheNearestBinOrLibFolder) {
  const struct {
    fs::path executable;
    fs::path conf;
  } cases[] = {
      {"/opt/a/bin/agent", "/opt/a/conf"},
      {"/opt/a/lib/x64/agent", "/opt/a/conf"},
      {"/opt/bin/a/lib/agent", "/opt/bin/a/conf"},  // the nearest one decides
      {"/opt/a/agent", "/conf"},
      {"/opt/Bin/agent", "/conf"},  // letter case counts
      {"/bin/agent", "/conf"},
      {"/agent", "/conf"},
      {"agent", "conf"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_root_of(c.executable, "conf"), c.conf) << c.executable;
}

// Points the account's folders into a temporary folder for the test's duration.
class DirsTest : public ::testing::Test {
 protected:
  // Each variable's earlier value is saved before it is overwritten, so TearDown can restore it.
  void SetUp() override {
    set("HOME", home.path());
    set("XDG_DATA_HOME", home / "local" / "share");
    set("XDG_CONFIG_HOME", home / "config");
  }
  // Variables that had no value before are removed again rather than left set to an empty string.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const fs::path& value) {
    // The text getenv returns is copied into a string before setenv runs, because setenv may
    // overwrite or free that text.
    const char* previous = getenv(name.c_str());
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The cache folder lies under the XDG_DATA_HOME that SetUp sets.
  fs::path cache() const { return home / "local" / "share" / "VEKDaridudAzudiviDuzav"; }

  TempDir home;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DirsTest, ComputesTheTableAndCreatesOnlyTheCacheFolderOwnerOnly) {
  // The umask is cleared only around the call, so the rights checked are the ones compute_dirs
  // asks for and are not narrowed by the process mask.
  const mode_t previous = umask(0);
  const auto table = compute_dirs();
  umask(previous);
  ASSERT_TRUE(table) << table.error().display();

  const auto executable = platform::current_executable_path();
  ASSERT_TRUE(executable);
  const fs::path root = "/var/lib/tolv/VEKDaridudAzudiviDuzav";
  // The log, init and autorun folders lie under a fixed root, while conf and scripts come from the
  // running executable.
  EXPECT_EQ(*table, (Dirs{
                        .cache = cache(),
                        .conf = install_root_of(*executable, "conf"),
                        .scripts = install_root_of(*executable, "scripts"),
                        .log = root / "log",
                        .init = root / "init",
                        .autorun = root / "autorun",
                        .autorun_mapping = root / "var/autorun-mapping",
                        .vek_cli = "/opt/tolv/vek/server/bin/vek",
                    }));
  EXPECT_EQ(fs::status(cache()).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home / "config"));
}

// compute_dirs neither resets the rights of an existing folder nor empties it.
TEST_F(DirsTest, LeavesAnExistingCacheFolderAsItIs) {
  fs::create_directories(cache());
  fs::permissions(cache(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  testing::write_file(cache() / "server_id.toml", "kept");
  ASSERT_TRUE(compute_dirs());
  EXPECT_EQ(fs::status(cache()).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(testing::read_file(cache() / "server_id.toml"), "kept");
}

// A plain file at the cache path makes creation fail, and exactly one error line, naming the path
// in quotes, is logged.
TEST_F(DirsTest, FailsWhenAFileStandsWhereTheCacheFolderBelongs) {
  fs::create_directories(cache().parent_path());
  testing::write_file(cache(), "");
  LogCapture log;
  const auto table = compute_dirs();
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().display(), "Failed to create base directories");
  EXPECT_EQ(table.error().debug(), "CouldNotCreate");
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Error, "vekdaridudazudividuzav::dirs",
                              "Could not create cache directory \"" + cache().string() + "\""}}));
}

// A relative XDG_DATA_HOME counts as no base folder, so the call fails before anything is created
// and no relative folder appears.
TEST_F(DirsTest, FailsWithoutBaseFoldersAndCreatesNothing) {
  set("XDG_DATA_HOME", "relative/share");
  const auto table = compute_dirs();
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().display(), "Failed to obtain base directories");
  EXPECT_EQ(table.error().debug(), "InitializationError");
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(DirsTest, NamesTheStateFilesInsideTheirFolders) {
  const auto table = compute_dirs();
  ASSERT_TRUE(table) << table.error().display();
  EXPECT_EQ(table->cache_file_path("credentials.toml"), cache() / "credentials.toml");
  EXPECT_EQ(table->scripts_file_path("autorun.ps1"), table->scripts / "autorun.ps1");
}

// The display form puts a prefix before the inner error, and the debug form wraps the inner
// error's own debug form.
TEST(DirsError, ShowsTheInnerErrors) {
  const FileIoError file_error{"/etc/x", platform::os_error_from_code(13)};
  const struct {
    DirsError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {DirsError(DirsError::Io{platform::os_error_from_code(2)}), "I/O Error: No such file or directory (os error 2)",
       R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
      {DirsError(DirsError::FileIo{file_error}), "File I/O Error: /etc/x: Permission denied (os error 13)",
       R"(FileIo(FileIoError { filename: "/etc/x", error: Os { code: 13, kind: PermissionDenied, )"
       R"(message: "Permission denied" } }))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace vekagent::dirs
