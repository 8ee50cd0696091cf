// The allowed-folder check on files and folders named in any script: the requested name is
// UTF-8 text, and the accepted path comes back as UTF-8 text, on every system.

#include <gtest/gtest.h>

#include "base/debug.h"
#include "base/path_text.h"
#include "temp_dir.h"
#include "vek/allowed_file.h"

namespace vekagent::vek {
namespace {

namespace fs = std::filesystem;

// root/Données/初期化 holds "script é 中.ps1"; root/dehors.ps1 lies outside.
class AllowedFileNames : public ::testing::Test {
 protected:
  AllowedFileNames()
      : root_(fs::canonical(dir_.path())),
        base_(root_ / path_from_utf8("Données") / path_from_utf8("初期化")),
        base_text_(utf8_from_path(base_)) {
    fs::create_directories(base_);
    testing::write_file(base_ / path_from_utf8("script é 中.ps1"), "");
    testing::write_file(root_ / "dehors.ps1", "");
  }

  // The accepted text, or the error's display text.
  std::string resolve(const std::string& requested, const fs::path& base) {
    const auto resolved = resolve_allowed_file(requested, base);
    if (!resolved) return resolved.error().display();
    return resolved->value_or("nothing");
  }

  testing::TempDir dir_;
  fs::path root_;
  fs::path base_;
  std::string base_text_;
};

TEST_F(AllowedFileNames, AcceptsAFileNamedInAnyScript) {
  const std::string expected = utf8_from_path(base_ / path_from_utf8("script é 中.ps1"));
  EXPECT_EQ(resolve("script é 中.ps1", base_), expected);
  EXPECT_EQ(resolve(expected, base_), expected);
  // The folder as the configuration names it.
  EXPECT_EQ(resolve("script é 中.ps1", path_from_utf8(base_text_)), expected);
}

TEST_F(AllowedFileNames, RefusesAFileOutsideAFolderNamedInAnyScript) {
  EXPECT_EQ(resolve("../../dehors.ps1", base_),
            "Invalid parameters: File " + debug_path(root_ / "dehors.ps1") + " is not into allowed folder");
}

}  // namespace
}  // namespace vekagent::vek
