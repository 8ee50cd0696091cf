/*
 * Pins the exact display and debug texts of each TaskError variant shown here, one parameterised
 * case per variant. Display gives a prefix naming the kind of failure, followed by the payload.
 * Debug gives the variant name with the payload's own debug form. The program-not-found text comes
 * from testing::file_not_found_message(), so the expected strings follow whatever message the OS
 * gives for ENOENT.
 */
#include "windows/task_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "system_texts.h"
#include "platform/system_errors.h"

namespace vekagent::windows {
namespace {

// One parameter row: name labels the case, and display and debug are the exact texts expected.
struct Texts {
  std::string name;
  TaskError error;
  std::string display;
  std::string debug;
};
// Lets gtest name a failing row instead of dumping the struct.
void PrintTo(const Texts& t, std::ostream* out) { *out << t.name; }

class TaskErrorTexts : public ::testing::TestWithParam<Texts> {};

TEST_P(TaskErrorTexts, DisplayAndDebugForms) {
  EXPECT_EQ(GetParam().error.display(), GetParam().display);
  EXPECT_EQ(GetParam().error.debug(), GetParam().debug);
}

// RuntimeError keeps the tool's stderr verbatim in display, trailing CRLF included, while debug
// escapes the quotes and CR/LF. An empty stderr still leaves "Error running command: ". The Utf8
// row's fields are the raw bytes, the valid prefix length 1 and the bad sequence length 1, which
// debug shows as [97, 255], valid_up_to and error_len.
INSTANTIATE_TEST_SUITE_P(
    Variants, TaskErrorTexts,
    ::testing::Values(
        Texts{"CreateMissingCommand", TaskError(TaskError::CreateMissingCommand{}), "No command specified for task",
              "CreateMissingCommand"},
        Texts{"RuntimeError", TaskError(TaskError::RuntimeError{"ERROR: The task \"x\" doesn't exist.\r\n"}),
              "Error running command: ERROR: The task \"x\" doesn't exist.\r\n",
              R"(RuntimeError("ERROR: The task \"x\" doesn't exist.\r\n"))"},
        Texts{"RuntimeErrorEmpty", TaskError(TaskError::RuntimeError{""}), "Error running command: ",
              R"(RuntimeError(""))"},
        Texts{"FileIoTimedOut",
              TaskError(TaskError::FileIo{FileIoError{"schtasks.exe", OsError::from_kind(ErrorKind::TimedOut)}}),
              "File I/O Error: schtasks.exe: timed out",
              R"(FileIo(FileIoError { filename: "schtasks.exe", error: Kind(TimedOut) }))"},
        Texts{"FileIoMissingProgram", TaskError(TaskError::FileIo{FileIoError{"cmd", platform::os_error_from_code(ENOENT)}}),
              "File I/O Error: cmd: " + testing::file_not_found_message() + " (os error 2)",
              R"(FileIo(FileIoError { filename: "cmd", error: Os { code: 2, kind: NotFound, message: ")" +
                  testing::file_not_found_message() + R"(" } }))"},
        Texts{"Utf8", TaskError(TaskError::Utf8{Utf8Error{"a\xFF", 1, 1}}),
              "Failed to convert to string: invalid utf-8 sequence of 1 bytes from index 1",
              "Utf8(FromUtf8Error { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } })"},
        Texts{"InvalidArgument", TaskError(TaskError::InvalidArgument{"Invalid user"}),
              "Invalid argument: Invalid user", R"(InvalidArgument("Invalid user"))"}));

}  // namespace
}  // namespace vekagent::windows
