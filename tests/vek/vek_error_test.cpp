/*
 * Pins the exact display and debug texts of each VekError variant shown here, one parameterised
 * case per variant. Display gives the user-facing message. Debug gives a structured form with the
 * variant name and the nested values' own debug forms. Each case is built directly, with no tool
 * run, so the texts depend only on the error's own formatting.
 */
#include "vek/vek_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system_errors.h"

namespace vekagent::vek {
namespace {

// One parameter row: name only labels the case, and display and debug are the texts the error must
// produce exactly.
struct Texts {
  std::string name;
  VekError error;
  std::string display;
  std::string debug;
};
// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const Texts& t, std::ostream* out) { *out << t.name; }

class VekErrorTexts : public ::testing::TestWithParam<Texts> {};

// Both forms are checked for every row, so a change to either form of any variant shows up as a
// named failure.
TEST_P(VekErrorTexts, DisplayAndDebugForms) {
  EXPECT_EQ(GetParam().error.display(), GetParam().display);
  EXPECT_EQ(GetParam().error.debug(), GetParam().debug);
}

// The rows show these rules. An OS error's display appends "(os error N)". A file error prefixes
// the file name, and a kind-only error shows the kind as lowercase words ("timed out"). A JSON
// error appends "at line L column C". An empty parameter text keeps the trailing ": ". A
// VekCliError displays only its message, while its debug adds the code as Some(3) or None. A
// wrapped TaskError displays through its own text, CRLF included, and its debug appears without an
// extra wrapper name.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, VekErrorTexts,
    ::testing::Values(
        Texts{"UnsupportedVersion", VekError(VekError::UnsupportedVersion{"2019.1.0"}),
              "VEK version is not supported: 2019.1.0", R"(UnsupportedVersion("2019.1.0"))"},
        Texts{"ServerId", VekError(VekError::ServerId{}), "Failed to obtain Server ID", "ServerId"},
        Texts{"Io", VekError(VekError::Io{platform::os_error_from_code(ENOENT)}),
              "I/O Error: No such file or directory (os error 2)",
              R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
        Texts{"FileIo",
              VekError(VekError::FileIo{FileIoError{"/opt/tolv/vek", OsError::from_kind(ErrorKind::TimedOut)}}),
              "File I/O Error: /opt/tolv/vek: timed out",
              R"(FileIo(FileIoError { filename: "/opt/tolv/vek", error: Kind(TimedOut) }))"},
        Texts{"Utf8", VekError(VekError::Utf8{string_from_utf8("a\xff").error()}),
              "Failed to convert to string: invalid utf-8 sequence of 1 bytes from index 1",
              "Utf8(FromUtf8Error { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } })"},
        Texts{"Json", VekError(VekError::Json{json::JsonError("missing field `id`", 1, 2)}),
              "Failed to parse JSON: missing field `id` at line 1 column 2",
              R"(Json(Error("missing field `id`", line: 1, column: 2)))"},
        Texts{"ServerNotRunning", VekError(VekError::ServerNotRunning{}), "VEK server is not running",
              "ServerNotRunning"},
        Texts{"InvalidParameters", VekError::invalid_parameters("Session ID not present"),
              "Invalid parameters: Session ID not present", R"(InvalidParameters("Session ID not present"))"},
        Texts{"InvalidParametersEmpty", VekError::invalid_parameters(""), "Invalid parameters: ",
              R"(InvalidParameters(""))"},
        Texts{"VekCliError", VekError(VekCliError{"Session \"s1\" exists\n", 3}),
              "vek command failed: Session \"s1\" exists\n",
              R"(VekCliError(VekCliError { message: "Session \"s1\" exists\n", vek_cli_code: Some(3) }))"},
        Texts{"VekCliErrorWithoutCode", VekError(VekCliError{"killed", std::nullopt}), "vek command failed: killed",
              R"(VekCliError(VekCliError { message: "killed", vek_cli_code: None }))"},
        Texts{"LinuxSessionSetup", VekError(VekError::LinuxSessionSetup{"no display"}),
              "Failed to setup Linux session: no display", R"(LinuxSessionSetup("no display"))"},
        Texts{"WindowsSessionSetup",
              VekError(VekError::WindowsSessionSetup{
                  windows::TaskError(windows::TaskError::RuntimeError{"ERROR: Access is denied.\r\n"})}),
              "Failed to setup Windows session: Error running command: ERROR: Access is denied.\r\n",
              R"(WindowsSessionSetup(RuntimeError("ERROR: Access is denied.\r\n")))"}));

}  // namespace
}  // namespace vekagent::vek
