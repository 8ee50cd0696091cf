// The allowed-folder check on Windows: a name that would leave the local disk (a share, a device,
// a verbatim or an NT name), that names a reserved device or holds a NUL is refused before anything
// is opened; a folder whose name only looks like the allowed one admits nothing.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/path_text.h"
#include "temp_dir.h"
#include "vek/allowed_file.h"

namespace vekagent::vek {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

// A pipe of the test's own, waiting for a client: whoever opens it completes the wait.
class ListeningPipe {
 public:
  ListeningPipe() {
    name_ = "vek-allowed-file-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_);
    const std::wstring path = L"\\\\.\\pipe\\" + path_from_utf8(name_).wstring();
    pipe_ = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    connected_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE || ConnectNamedPipe(pipe_, &connected_) || GetLastError() != ERROR_IO_PENDING) {
      ADD_FAILURE() << "the pipe does not wait for a client";
    }
  }
  ~ListeningPipe() {
    CancelIoEx(pipe_, &connected_);
    CloseHandle(pipe_);
    CloseHandle(connected_.hEvent);
  }
  ListeningPipe(const ListeningPipe&) = delete;
  ListeningPipe& operator=(const ListeningPipe&) = delete;

  const std::string& name() const { return name_; }
  // A client's open completes the pending connect before the open returns.
  bool opened() const { return WaitForSingleObject(connected_.hEvent, 0) == WAIT_OBJECT_0; }

 private:
  static inline int count_ = 0;
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED connected_{};
};

class AllowedFileOnWindows : public ::testing::Test {
 protected:
  AllowedFileOnWindows() : base_(dir_ / "init"), base_text_(utf8_from_path(base_)) {
    fs::create_directories(base_);
    testing::write_file(base_ / "a.ps1", "");
  }

  // The accepted path, or the error's display text.
  static std::string resolve(const std::string& requested, const std::string& base) {
    const auto resolved = resolve_allowed_file(requested, path_from_utf8(base));
    if (!resolved) return resolved.error().display();
    return resolved->value_or("nothing");
  }

  static std::string replace_mark(std::string text, std::string_view mark, std::string_view value) {
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
  }

  static std::string refused(const std::string& joined) {
    return "Invalid parameters: File " + joined + " is not into allowed folder";
  }

  testing::TempDir dir_;
  fs::path base_;
  std::string base_text_;
};

TEST_F(AllowedFileOnWindows, NamesThatLeaveTheLocalDiskAreRefusedUnopened) {
  struct Case {
    std::string requested;  // PIPE stands for the pipe's name
    bool in_nt_folder;      // the folder given in its NT form, "\??\C:\…"
    std::string joined;
  };
  const Case cases[] = {
      {R"(\\.\pipe\PIPE)", false, R"(\\.\pipe\PIPE)"},
      {"//./pipe/PIPE", false, "//./pipe/PIPE"},
      {R"(\\?\pipe\PIPE)", false, R"(\\?\pipe\PIPE)"},
      {R"(\??\pipe\PIPE)", true, R"(\??\pipe\PIPE)"},
      {R"(\\host\share\x.ps1)", false, R"(\\host\share\x.ps1)"},
      {"//host/x", false, "//host/x"},
      {R"(\\?\UNC\host\share\x.ps1)", false, R"(\\?\UNC\host\share\x.ps1)"},
      {R"(\\?\FOLDER\a.ps1)", false, R"(\\?\FOLDER\a.ps1)"},
      {"a.ps1", true, R"(\??\FOLDER\a.ps1)"},
      {"Q:a.ps1", false, "Q:a.ps1"},
  };
  for (const Case& c : cases) {
    const ListeningPipe pipe;
    const auto fill = [&](std::string text) {
      return replace_mark(replace_mark(std::move(text), "PIPE", pipe.name()), "FOLDER", base_text_);
    };
    const std::string base = c.in_nt_folder ? R"(\??\)" + base_text_ : base_text_;
    EXPECT_EQ(resolve(fill(c.requested), base), refused(fill(c.joined))) << c.requested;
    EXPECT_FALSE(pipe.opened()) << c.requested;
  }
}

TEST_F(AllowedFileOnWindows, AReservedDeviceNameIsRefusedUnopened) {
  // Each would open a device (a printer port may be redirected to another host); an open that
  // failed would be reported as an error resolving the file instead.
  for (const std::string name : {"NUL", "CON", "LPT1", "con.txt", "COM1", "Aux.log", "prn. ", R"(sub\nul)",
                                 "CONIN$", "conout$.txt", "LPT\xC2\xB9"}) {
    EXPECT_EQ(resolve(name, base_text_), refused(base_text_ + "\\" + name)) << name;
  }
  // The system reads a name only up to a NUL, and would open the device named before it.
  using namespace std::string_literals;
  for (const std::string& name : {"LPT1\0"s, "nul\0.txt"s, "a.ps1\0"s}) {
    EXPECT_EQ(resolve(name, base_text_), refused(base_text_ + "\\" + name)) << name;
  }
}

// Where the allowed folder lies any account may be able to create folders (ProgramData's default
// rights let it): one whose name only looks like the allowed folder's admits nothing, while the
// allowed folder named in another letter case still admits its files.
TEST_F(AllowedFileOnWindows, AFolderThatOnlyLooksLikeTheAllowedOneAdmitsNothing) {
  fs::create_directories(dir_ / "real" / "VEKDaridudAzudiviDuzav" / "init");
  testing::write_file(dir_ / "real" / "VEKDaridudAzudiviDuzav" / "init" / "x.ps1", "");
  EXPECT_THAT(resolve("x.ps1", utf8_from_path(dir_ / "real" / "vekdaridudazudividuzav" / "INIT")),
              EndsWith(R"(\VEKDaridudAzudiviDuzav\init\x.ps1)"));

  // The Kelvin, Ohm and Angstrom signs, which lower-case to k, omega and a-ring.
  const struct {
    std::string look_alike;
    std::string allowed;
  } cases[] = {
      {"VE\xE2\x84\xAA" "DaridudAzudiviDuzav", "VEKDaridudAzudiviDuzav"},
      {"\xE2\x84\xA6", "\xCF\x89"},
      {"\xE2\x84\xAB", "\xC3\xA5"},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / "other" / path_from_utf8(c.look_alike) / "init";
    fs::create_directories(folder);
    testing::write_file(folder / "x.ps1", "");
    const std::string allowed = utf8_from_path(dir_ / "other" / path_from_utf8(c.allowed) / "init");
    const std::string refusal = resolve(utf8_from_path(folder / "x.ps1"), allowed);
    EXPECT_THAT(refusal, StartsWith("Invalid parameters: File \"")) << c.look_alike;
    EXPECT_THAT(refusal, EndsWith(c.look_alike + R"(\\init\\x.ps1" is not into allowed folder)")) << c.look_alike;
  }
}
}  // namespace
}  // namespace vekagent::vek
