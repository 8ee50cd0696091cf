// The rules of path texts of both styles, run on every platform.

#include "platform/path_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace vekagent::platform {
namespace {

TEST(AbsolutePath, FollowsEachSystemsRule) {
  const struct {
    std::string_view path;
    bool posix;
    bool windows;
  } cases[] = {
      {"/srv/init", true, false},
      {"/", true, false},
      {"init", false, false},
      {"", false, false},
      {R"(C:\init)", false, true},
      {"C:/init", false, true},
      {"z:\\", false, true},
      {"C:init", false, false},
      {"C:", false, false},
      {R"(\init)", false, false},
      {R"(\\server\share\init)", false, true},
      {R"(\\server\share)", false, true},
      {"//server/share", true, true},
      {R"(\\server)", false, false},
      {R"(\\server\)", false, false},
      {R"(\\?\C:\init)", false, true},
      {R"(\\?\UNC\server\share)", false, true},
      {R"(\\.\COM1)", false, true},
      {"1:\\x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path, PathStyle::Posix), c.posix) << c.path;
    EXPECT_EQ(is_absolute_path(c.path, PathStyle::Windows), c.windows) << c.path;
  }
}

// A folder, a name to join to it, and the expected result. Separators are kept as written, and one
// is added only when the folder has no trailing separator.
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
  // A bare drive folder "C:" takes the name with no separator between them.
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.name, PathStyle::Windows), c.joined) << c.name << " to " << c.folder;
  }
}

// Only a leading slash replaces the folder. A drive text or backslashes are ordinary characters,
// and an empty folder yields the name alone.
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

// Posix has no prefixes to exclude, so every path counts, even a relative one or one written in
// Windows form.
TEST(IsPlainDrivePath, EveryPosixPathIs) {
  for (const std::string path : {"/srv/init/x", "//host/x", "relative", R"(\\.\pipe\x)", "D:x"}) {
    EXPECT_TRUE(is_plain_drive_path(path, PathStyle::Posix)) << path;
  }
}

// A device name matches in any letter case and in any component after the prefix. A device
// component need not be last, and "C:NUL" counts too. It still matches when followed by an
// extension, trailing dots or spaces, or a colon stream. A leading space, extra letters, a
// two-digit number, or a missing number do not match, and superscript digits count as digits. A
// server's name is never checked.
TEST(NamesReservedDevice, AnyNameAfterTheWindowsPrefixThatOpensADevice) {
  const std::pair<std::string, bool> cases[] = {
      {R"(C:\init\x.ps1)", false},
      {R"(C:\init\LPT1)", true},
      {R"(C:\init\con.txt)", true},
      {R"(C:\init\COM1)", true},
      {R"(C:\init\com0.log)", true},
      {R"(C:\init\Lpt9)", true},
      {R"(C:\init\NUL)", true},
      {"C:/init/nul", true},
      {R"(C:\init\NUL\x.ps1)", true},
      {R"(C:\init\prn.)", true},
      {R"(C:\init\AUX...)", true},
      {R"(C:\init\aux  )", true},
      {R"(C:\init\CON .txt)", true},
      {R"(C:\init\nul:stream)", true},
      {R"(C:\init\CONIN$)", true},
      {R"(C:\init\conout$.txt)", true},
      {"C:\\init\\COM\xC2\xB9", true},
      {"C:\\init\\lpt\xC2\xB2.txt", true},
      {"C:\\init\\LPT\xC2\xB3", true},
      {"C:\\init\\COM\xC2\xB4", false},  // an acute accent, not a superscript digit
      {R"(C:\init\COM10)", false},
      {R"(C:\init\COM)", false},
      {R"(C:\init\LPTX)", false},
      {R"(C:\init\console)", false},
      {R"(C:\init\nullable.txt)", false},
      {R"(C:\init\x.con)", false},
      {R"(C:\init\ nul)", false},
      {R"(C:\init\CONIN)", false},
      {R"(C:\init\conout$x)", false},
      {"NUL", true},
      {"C:NUL", true},
      {R"(\\con\share\x)", false},  // a share's name is the host's, not a device
      {R"(\\host\share\nul)", true},
  };
  // Posix has no device names, so every case is false there.
  for (const auto& [path, device] : cases) {
    EXPECT_EQ(names_reserved_device(path, PathStyle::Windows), device) << path;
    EXPECT_FALSE(names_reserved_device(path, PathStyle::Posix)) << path;
  }
}

// Under Windows, a path opens its own file only if it is a plain drive path, names no device and
// holds no NUL. Under Posix the first two conditions always hold, so only a NUL can fail it.
TEST(OpensTheFileItNames, APlainDrivePathThatNamesNoDeviceAndHoldsNoNul) {
  using namespace std::string_literals;
  // std::string is used with the s suffix so that each embedded NUL and the characters after it
  // stay in the path; a std::string built from a plain literal would stop at the first NUL.
  const struct {
    std::string path;
    bool on_windows;
    bool on_posix;
  } cases[] = {
      {R"(C:\init\x.ps1)", true, true},
      {"/srv/init/x.ps1", false, true},
      {R"(\\host\share\x.ps1)", false, true},
      {R"(C:\init\nul)", false, true},
      // The system reads a name only up to a NUL: "LPT1" or "x" would be opened.
      {"C:\\init\\LPT1\0"s, false, false},
      {"C:\\init\\x\0.ps1"s, false, false},
      {"/srv/init/x\0.ps1"s, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opens_the_file_it_names(c.path, PathStyle::Windows), c.on_windows) << c.path;
    EXPECT_EQ(opens_the_file_it_names(c.path, PathStyle::Posix), c.on_posix) << c.path;
  }
}

}  // namespace
}  // namespace vekagent::platform
