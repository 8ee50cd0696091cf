/*
 * Tests resolve_allowed_file, which joins a requested name to a base folder, makes the result
 * canonical and accepts it only if it lies within the folder exactly as given. The fixture builds
 * a real tree under a temporary directory: a sibling folder that shares the allowed folder's name
 * as a prefix, a file outside, and links that lead out of the folder and within it. Each case
 * therefore goes through the file system rather than through text alone. A result is an accepted
 * path, nothing when no name was requested, or an error whose display text is compared exactly.
 */
#include "vek/allowed_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_capture.h"
#include "temp_dir.h"

namespace vekagent::vek {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;

// root/init holds the allowed files; root/init2 shares the folder's name as a prefix; root/secret
// lies outside; links point out of and within the folder.
class AllowedFile : public ::testing::Test {
 protected:
  // root_ is made canonical so that the expected paths built from it match the canonical paths the
  // resolver returns, even when the temporary directory is reached through a link.
  AllowedFile() : root_(fs::canonical(dir_.path())), base_(root_ / "init") {
    fs::create_directories(base_ / "sub");
    fs::create_directories(root_ / "init2");
    write_file(base_ / "a.ps1", "");
    write_file(base_ / "sub" / "b.ps1", "");
    write_file(root_ / "init2" / "x.ps1", "");
    write_file(root_ / "secret", "");
    // Relative link targets resolve from the link's own folder, so out_link leads to root/secret
    // and in_link leads to init/sub/b.ps1.
    fs::create_symlink("../secret", base_ / "out_link");
    fs::create_symlink("sub/b.ps1", base_ / "in_link");
    fs::create_directory_symlink("init", root_ / "init_link");
  }

  // The accepted path, or the error's display text.
  std::string resolve(const std::string& requested, const fs::path& base) {
    const auto resolved = resolve_allowed_file(requested, base);
    // An error is returned as its display text. A success with no path becomes "nothing", which no
    // real path equals, so such a result shows up as a plain mismatch.
    if (!resolved) return resolved.error().display();
    return resolved->value_or("nothing");
  }
  std::string resolve(const std::string& requested) { return resolve(requested, base_); }

  std::string refused(const fs::path& resolved) {
    return "Invalid parameters: File \"" + resolved.string() + "\" is not into allowed folder";
  }

  TempDir dir_;
  fs::path root_;
  fs::path base_;
};

TEST_F(AllowedFile, NoRequestedFileIsNothingWithoutALogLine) {
  LogCapture log;
  const auto resolved = resolve_allowed_file(std::nullopt, base_);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// Canonicalisation removes "..", "." and doubled slashes, an absolute request comes back
// unchanged, a link inside the folder yields its target's path, "." accepts the folder itself, and
// a trailing slash on the base still matches.
TEST_F(AllowedFile, AcceptsFilesWhoseCanonicalPathLiesInTheFolder) {
  const std::string a = (base_ / "a.ps1").string();
  const std::string b = (base_ / "sub" / "b.ps1").string();
  EXPECT_EQ(resolve("a.ps1"), a);
  EXPECT_EQ(resolve("sub/../a.ps1"), a);
  EXPECT_EQ(resolve("./sub//b.ps1"), b);
  EXPECT_EQ(resolve(a), a);
  EXPECT_EQ(resolve("in_link"), b);
  EXPECT_EQ(resolve("."), base_.string());
  EXPECT_EQ(resolve("a.ps1", base_.string() + "/"), a);
}

// Escapes reach the outside file by "..", through a nested "..", by absolute path and through
// out_link; all are refused under its canonical path. The last case shows that the displayed path
// escapes ' and " with a backslash.
TEST_F(AllowedFile, RefusesFilesOutsideTheFolder) {
  EXPECT_EQ(resolve("../secret"), refused(root_ / "secret"));
  EXPECT_EQ(resolve("sub/../../secret"), refused(root_ / "secret"));
  EXPECT_EQ(resolve((root_ / "secret").string()), refused(root_ / "secret"));
  EXPECT_EQ(resolve("out_link"), refused(root_ / "secret"));
  EXPECT_EQ(resolve("../init2/x.ps1"), refused(root_ / "init2" / "x.ps1"));
  EXPECT_EQ(resolve(".."), refused(root_));
  write_file(root_ / "it's \"x\"", "");
  EXPECT_EQ(resolve("../it's \"x\""),
            "Invalid parameters: File \"" + root_.string() + "/it\\'s \\\"x\\\"\" is not into allowed folder");
}

// The system would read the name only up to its NUL, and open another file than the one named.
TEST_F(AllowedFile, ANameThatHoldsANulIsRefusedUnopened) {
  using namespace std::string_literals;
  // Each name holds an embedded NUL; the expected refusal shows base, "/" and the name as given,
  // not a canonical path.
  for (const std::string& name : {"a.ps1\0"s, "a.ps1\0.txt"s, "\0"s, "sub\0/../../secret"s}) {
    EXPECT_EQ(resolve(name), "Invalid parameters: File " + base_.string() + "/" + name + " is not into allowed folder")
        << name;
  }
}

TEST_F(AllowedFile, ComparesExactlyAndDoesNotCanonicaliseTheFolder) {
  // Names differ in letter case on a case-sensitive file system.
  fs::create_directory(root_ / "Init");
  write_file(root_ / "Init" / "a.ps1", "");
  EXPECT_EQ(resolve("a.ps1", root_ / "Init"), (root_ / "Init" / "a.ps1").string());
  EXPECT_EQ(resolve((root_ / "Init" / "a.ps1").string()), refused(root_ / "Init" / "a.ps1"));
  // Through a linked folder every file resolves out of it.
  EXPECT_EQ(resolve("a.ps1", root_ / "init_link"), refused(base_ / "a.ps1"));
}

TEST_F(AllowedFile, AMissingFileNamesTheJoinedPathAndTheSystemError) {
  // A missing file reports the joined path, not a canonical one, followed by the system error text
  // and number; "a.ps1/x" fails with "Not a directory" because a.ps1 is a file.
  EXPECT_EQ(resolve("missing.ps1"), "Invalid parameters: Error resolving file \"" + (base_ / "missing.ps1").string() +
                                        "\": No such file or directory (os error 2)");
  EXPECT_EQ(resolve("a.ps1/x"),
            "Invalid parameters: Error resolving file \"" + (base_ / "a.ps1/x").string() + "\": Not a directory (os error 20)");
}

TEST_F(AllowedFile, LogsTheBaseFolderAndTheResolvedPath) {
  // Two debug lines appear in order under the target shown: the base folder as passed, then the
  // canonical path.
  LogCapture log;
  ASSERT_TRUE(resolve_allowed_file("sub/../a.ps1", base_));
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Debug, "vekdaridudazudividuzav::vek", "Using base path \"" + base_.string() + "\""},
                             {log::Level::Debug, "vekdaridudazudividuzav::vek",
                              "Resolved path is \"" + (base_ / "a.ps1").string() + "\""},
                         }));
}

}  // namespace
}  // namespace vekagent::vek
