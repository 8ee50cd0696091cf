#include "vek/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vekagent::vek {
namespace {

struct Within {
  std::string path;
  std::string folder;
  bool inside;
};

TEST(PathLiesWithin, WindowsComparesLowerCasedComponents) {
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_lies_within(c.path, c.folder, PathStyle::Windows), c.inside) << c.path << " in " << c.folder;
  }
}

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

struct Joined {
  std::string folder;
  std::string name;
  std::string joined;
};

TEST(JoinPath, WindowsNamesWithAPrefixReplaceTheFolder) {
  const Joined cases[] = {
      {R"(C:\init)", "x.ps1", R"(C:\init\x.ps1)"},
      {R"(C:\init\)", "sub/x.ps1", R"(C:\init\sub/x.ps1)"},
      {"C:/init/", "..", "C:/init/.."},
      {R"(C:\init)", "", R"(C:\init\)"},
      {"C:", "x", "C:x"},
      {R"(C:\init)", R"(D:\x)", R"(D:\x)"},
      {R"(C:\init)", "D:x", "D:x"},
      {R"(C:\init)", R"(\x)", R"(C:\x)"},
      {R"(C:\init)", "/x", "C:/x"},
      {R"(C:\init)", R"(\??\pipe\x)", R"(C:\??\pipe\x)"},  // no prefix: a root on the folder's drive
      {R"(\\server\share\init)", R"(\x)", R"(\\server\share\x)"},
      {R"(\??\C:\init)", R"(\??\pipe\x)", R"(\??\pipe\x)"},
      {R"(C:\init)", R"(\\host\share\x)", R"(\\host\share\x)"},
      {R"(C:\init)", "//host/x", "//host/x"},
      {R"(C:\init)", R"(/\host\x)", R"(/\host\x)"},
      {R"(C:\init)", R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
      {R"(C:\init)", "//./pipe/x", "//./pipe/x"},
      {R"(C:\init)", R"(\\?\C:\init\x)", R"(\\?\C:\init\x)"},
      {R"(C:\init)", R"(\\?\UNC\host\share\x)", R"(\\?\UNC\host\share\x)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.name, PathStyle::Windows), c.joined) << c.name << " to " << c.folder;
  }
}

TEST(JoinPath, PosixRootedNamesReplaceTheFolder) {
  const Joined cases[] = {
      {"/srv/init", "x.ps1", "/srv/init/x.ps1"},
      {"/srv/init/", "../x", "/srv/init/../x"},
      {"/srv/init", "", "/srv/init/"},
      {"/srv/init", "/etc/x", "/etc/x"},
      {"/srv/init", "//host/x", "//host/x"},
      {"/srv/init", "C:x", "/srv/init/C:x"},
      {"/srv/init", R"(\\host\x)", R"(/srv/init/\\host\x)"},
      {"", "x", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.name, PathStyle::Posix), c.joined) << c.name << " to " << c.folder;
  }
}

TEST(IsPlainDrivePath, OnWindowsOnlyADriveWithItsRoot) {
  const std::pair<std::string, bool> cases[] = {
      {R"(C:\init\x)", true},
      {"c:/init/x", true},
      {R"(Z:/init\x)", true},
      {R"(C:\)", true},
      {"C:", false},
      {"D:x", false},
      {R"(1:\x)", false},
      {R"(\init\x)", false},
      {"init", false},
      {R"(\\host\share\x)", false},
      {"//host/x", false},
      {R"(\/host/x)", false},
      {R"(/\host\x)", false},
      {R"(\\.\pipe\x)", false},
      {"//./pipe/x", false},
      {R"(\\?\C:\init\x)", false},
      {"//?/C:/init/x", false},
      {R"(\\?\UNC\host\share\x)", false},
      {R"(\??\C:\init\x)", false},
      {R"(\??\pipe\x)", false},
  };
  for (const auto& [path, plain] : cases) EXPECT_EQ(is_plain_drive_path(path, PathStyle::Windows), plain) << path;
}

TEST(IsPlainDrivePath, EveryPosixPathIs) {
  for (const std::string path : {"/srv/init/x", "//host/x", "relative", R"(\\.\pipe\x)", "D:x"}) {
    EXPECT_TRUE(is_plain_drive_path(path, PathStyle::Posix)) << path;
  }
}

TEST(StripVerbatimPrefix, RemovesOnlyTheLeadingFourCharacters) {
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\init\x)"), R"(C:\init\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\server\share\x)"), R"(UNC\server\share\x)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\)"), "");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?)"), R"(\\?)");
  EXPECT_EQ(strip_verbatim_prefix(R"(C:\x\\?\y)"), R"(C:\x\\?\y)");
}

}  // namespace
}  // namespace vekagent::vek
