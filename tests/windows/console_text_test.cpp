#include "windows/console_text.h"

#include <gtest/gtest.h>

namespace vekagent::windows {
namespace {

struct Decoding {
  std::string name;
  std::string bytes;
  std::string text;
};
void PrintTo(const Decoding& d, std::ostream* out) { *out << d.name; }

class DecodeConsoleOutput : public ::testing::TestWithParam<Decoding> {};

TEST_P(DecodeConsoleOutput, GivesTheText) { EXPECT_EQ(decode_console_output(GetParam().bytes), GetParam().text); }

// A byte-order mark chooses the encoding and is dropped.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, DecodeConsoleOutput,
    ::testing::Values(
        Decoding{"Utf16Le", std::string("\xFF\xFEh\0\xE9\0\x1F\x04", 8), "h\xC3\xA9\xD0\x9F"},
        Decoding{"Utf16LeMarkOnly", "\xFF\xFE", ""},
        Decoding{"Utf16LeOddByteAtEnd", std::string("\xFF\xFEh\0i", 5), "h\xEF\xBF\xBD"},
        Decoding{"Utf16LeLoneSurrogate", std::string("\xFF\xFE\x00\xD8h\0", 6), "\xEF\xBF\xBDh"},
        Decoding{"Utf16Be", std::string("\xFE\xFF\0h\x04\x1F", 6), "h\xD0\x9F"},
        Decoding{"Utf8", "\xEF\xBB\xBFok", "ok"},
        Decoding{"Utf8MarkOnly", "\xEF\xBB\xBF", ""},
        // One U+FFFD per ill-formed prefix: E2 82 is the start of a three-byte sequence.
        Decoding{"Utf8Malformed", "\xEF\xBB\xBF" "a\xFF" "b\xE2\x82" "c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
        // Two bytes of the UTF-8 mark are no mark: the detector's encoding decodes them.
        Decoding{"Utf8MarkCutShort", "\xEF\xBB", "\xC3\xAF\xC2\xBB"}));

// What a localised Windows console prints in its code page, decoded by the detector's guess.
INSTANTIATE_TEST_SUITE_P(
    CodePages, DecodeConsoleOutput,
    ::testing::Values(
        Decoding{"Windows1251",
                   "\xCE\xF8\xE8\xE1\xEA\xE0: \xF3\xEA\xE0\xE7\xE0\xED\xED\xFB\xE9 \xF4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED. \xC4\xEE\xF1\xF2\xF3\xEF \xE7\xE0\xEF\xF0\xE5\xF9\xB8\xED.\r\n",
                   "Ошибка: указанный файл не найден. Доступ запрещён.\r\n"},
        Decoding{"Ibm866",
                   "\x8E\xE8\xA8\xA1\xAA\xA0: \xE3\xAA\xA0\xA7\xA0\xAD\xAD\xEB\xA9 \xE4\xA0\xA9\xAB \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD. \x84\xAE\xE1\xE2\xE3\xAF \xA7\xA0\xAF\xE0\xA5\xE9\xF1\xAD.\r\n",
                   "Ошибка: указанный файл не найден. Доступ запрещён.\r\n"},
        Decoding{"Windows1252",
                   "ERREUR: Acc\xE8s refus\xE9. Le syst\xE8me ne trouve pas le fichier sp\xE9""cifi\xE9.\r\n",
                   "ERREUR: Accès refusé. Le système ne trouve pas le fichier spécifié.\r\n"},
        Decoding{"Windows1250",
                   "B\xA3\xA5""D: Odmowa dost\xEApu. System nie mo\xBF""e odnale\x9F\xE6 okre\x9Clonego pliku.\r\n",
                   "BŁĄD: Odmowa dostępu. System nie może odnaleźć określonego pliku.\r\n"},
        Decoding{"ShiftJis",
                   "\x83G\x83\x89\x81[: \x83""A\x83N\x83Z\x83X\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81""B\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xBD\x83t\x83@\x83""C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81""B\r\n",
                   "エラー: アクセスが拒否されました。指定されたファイルが見つかりません。\r\n"}));
TEST(LegacyEncoding, ValidUtf8IsStillReadAsALegacyEncoding) {
  // The detector recognises UTF-8 here, but may not answer it: windows-1252 decodes instead.
  const std::string utf8 = "Acc\xC3\xA8s refus\xC3\xA9. Le fichier sp\xC3\xA9" "cifi\xC3\xA9 est introuvable.";
  EXPECT_EQ(decode_console_output(utf8),
            "Acc\xC3\x83\xC2\xA8s refus\xC3\x83\xC2\xA9. Le fichier sp\xC3\x83\xC2\xA9"
            "cifi\xC3\x83\xC2\xA9 est introuvable.");
  EXPECT_EQ(decode_console_output(""), "");
}

}  // namespace
}  // namespace vekagent::windows
