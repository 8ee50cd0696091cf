/*
 * Tests path_lies_within, a purely textual check of whether a path lies inside a folder under
 * Windows or POSIX rules, and strip_verbatim_prefix. Each table row gives a path, a folder and the
 * expected answer, and the loops print the pair whenever a case fails. No file system is touched,
 * so ".." stays as written and is never resolved.
 */
#include "vek/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace vekagent::vek {
namespace {

// One case: the path, the folder, and whether the path is expected to lie within it.
struct Within {
  std::string path;
  std::string folder;
  bool inside;
};

TEST(PathLiesWithin, WindowsComparesComponentsAsTheFileSystemIgnoringCase) {
  const Within cases[] = {
      {R"(C:\init\x.ps1)", R"(C:\init)", true},
      {R"(C:\Init\X.ps1)", R"(c:\INIT\)", true},
      {R"(C:\init)", R"(C:\init\)", true},
      {R"(C:/init/sub/x.ps1)", R"(C:\init)", true},
      {R"(C:\init\\sub\x.ps1)", R"(C:\.\init)", true},
      {R"(C:\ÉTÉ\x)", R"(C:\été)", true},
      {R"(C:\init2\x)", R"(C:\init)", false},
      {R"(C:\in)", R"(C:\init)", false},
      {R"(D:\init\x)", R"(C:\init)", false},
      {R"(\init\x)", R"(C:\init)", false},
      {R"(C:init\x)", R"(C:\init)", false},
      {R"(\\Server\Share\init\x)", R"(\\server\share\init)", true},
      {R"(\\server\other\init\x)", R"(\\server\share\init)", false},
      {R"(\\?\C:\init\x)", R"(C:\init)", false},  // a verbatim prefix is a prefix of its own
      {R"(UNC\server\share\x)", R"(\\server\share)", false},
      {R"(C:\init\..\other)", R"(C:\init)", true},  // dots are the canonicaliser's work
      // A folder whose name holds a sign that lower-cases to a letter is another folder.
      {"C:\\ProgramData\\Tolv\\VE\xE2\x84\xAA" "DaridudAzudiviDuzav\\init\\x.ps1",
       R"(C:\ProgramData\Tolv\VEKDaridudAzudiviDuzav\init)", false},
      {"C:\\ProgramData\\Tolv\\vekdaridudazudividuzav\\INIT\\x.ps1",
       R"(C:\ProgramData\Tolv\VEKDaridudAzudiviDuzav\init)", true},
      {"C:\\\xE2\x84\xA6\\x", "C:\\\xCE\xA9", false},          // the Ohm sign, Ω
      {"C:\\\xE2\x84\xAB\\x", "C:\\\xC3\xA5", false},          // the Angstrom sign, å
      {"C:\\\xC4\xB1nit\\x", R"(C:\init)", false},              // the dotless i
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_lies_within(c.path, c.folder, PathStyle::Windows), c.inside) << c.path << " in " << c.folder;
  }
}

// Under POSIX rules only / separates names and case must match exactly; "/srv\init" is one
// component, so it lies in neither /srv nor /srv/init. A relative path never lies within an
// absolute folder.
TEST(PathLiesWithin, PosixComparesExactComponents) {
  const Within cases[] = {
      {"/srv/init/x.ps1", "/srv/init", true},
      {"/srv/init", "/srv/init/", true},
      {"/srv//init/./x", "/srv/init", true},
      {"/srv/init2/x", "/srv/init", false},
      {"/srv/Init/x", "/srv/init", false},
      {"/srv", "/srv/init", false},
      {"srv/init/x", "/srv/init", false},
      {"/srv\\init/x", "/srv\\init", true},  // a backslash is part of a name
      {"/srv\\init/x", "/srv", false},
      {"/srv\\init/x", "/srv/init", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_lies_within(c.path, c.folder, PathStyle::Posix), c.inside) << c.path << " in " << c.folder;
  }
}

// The prefix is removed only when the text starts with all four characters: "\\?" alone is too
// short, a "\\?\" in the middle stays, and a UNC form is left as "UNC\…" rather than rebuilt as
// "\\server".
TEST(StripVerbatimPrefix, RemovesOnlyTheLeadingFourCharacters) {
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\init\x)"), R"(C:\init\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\server\share\x)"), R"(UNC\server\share\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\)"), "");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?)"), R"(\\?)");
  EXPECT_EQ(strip_verbatim_prefix(R"(C:\x\\?\y)"), R"(C:\x\\?\y)");
}

}  // namespace
}  // namespace vekagent::vek
