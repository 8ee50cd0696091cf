// The system's errors as the agent shows them: its own code and its own message, whole, in UTF-8.

#include "platform/system_errors.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/windows_message.h"

namespace vekagent::platform {
namespace {

// FormatMessageW's messages, in the system's language, each with the line end it is given.
TEST(WindowsMessageText, IsTheWholeMessageInUtf8WithoutItsLineEnd) {
  struct Case {
    std::wstring message;
    std::string text;
  };
  const Case cases[] = {
      {L"The system cannot find the file specified.\r\n", "The system cannot find the file specified."},
      {L"Le fichier sp\u00e9cifi\u00e9 est introuvable.\r\n", "Le fichier sp\xC3\xA9" "cifi\xC3\xA9 est introuvable."},
      {L"\u041d\u0435 \u0443\u0434\u0430\u0435\u0442\u0441\u044f \u043d\u0430\u0439\u0442\u0438 "
       L"\u0443\u043a\u0430\u0437\u0430\u043d\u043d\u044b\u0439 \u0444\u0430\u0439\u043b.\r\n",
       "\xD0\x9D\xD0\xB5 \xD1\x83\xD0\xB4\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xD0\xBD\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB8 "
       "\xD1\x83\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB9 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB."},
      {L"\u7cfb\u7edf\u627e\u4e0d\u5230\u6307\u5b9a\u7684\u6587\u4ef6\u3002\r\n",
       "\xE7\xB3\xBB\xE7\xBB\x9F\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0\xE6\x8C\x87\xE5\xAE\x9A\xE7\x9A\x84\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x82"},
      // A message of two lines keeps its inner line break; only the end goes.
      {L"First line.\r\nSecond line.\r\n", "First line.\r\nSecond line."},
      {L"No line end.", "No line end."},
      // A unit that is no character is shown as the replacement character.
      {std::wstring(L"Bad ") + wchar_t(0xD800) + L" unit.\r\n", "Bad \xEF\xBF\xBD unit."},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_message_text(c.message), c.text);
}

#ifdef _WIN32
// The words are the system's own (Wine's differ from those of Windows, and each language has its
// own), so what is pinned is the form: the whole message with the period that ends every Windows
// message, valid UTF-8 on one line, then the code.
TEST(SystemErrors, AreTheSystemsCodeAndWholeMessage) {
  struct Case {
    OsError error;
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {os_error_from_code(2), 2, ErrorKind::NotFound},
      {os_error_from_code(3), 3, ErrorKind::NotFound},
      {os_error_from_code(5), 5, ErrorKind::PermissionDenied},
      {os_error_from(std::error_code(5, std::system_category())), 5, ErrorKind::PermissionDenied},
      // The C and C++ libraries' errno values stand for the Windows error of the same meaning.
      {os_error_from(std::make_error_code(std::errc::no_such_file_or_directory)), 2, ErrorKind::NotFound},
      {os_error_from(std::make_error_code(std::errc::permission_denied)), 5, ErrorKind::PermissionDenied},
  };
  for (const Case& c : cases) {
    const std::string suffix = " (os error " + std::to_string(c.code) + ")";
    const std::string text = c.error.display();
    SCOPED_TRACE(text);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.kind(), c.kind);
    ASSERT_TRUE(text.ends_with("." + suffix));
    EXPECT_GT(text.size(), suffix.size() + 1);
    EXPECT_TRUE(string_from_utf8(text).has_value());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  }
}
#else
TEST(SystemErrors, AreErrnoWithTheCLibrarysText) {
  EXPECT_EQ(os_error_from_code(ENOENT).display(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_from_code(ENOENT).debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(os_error_from(std::make_error_code(std::errc::permission_denied)).display(),
            "Permission denied (os error 13)");
}
#endif

}  // namespace
}  // namespace vekagent::platform
