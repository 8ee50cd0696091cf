// Console bytes in legacy code pages and UTF-16 decoded by the system's converter: the same text
// on every system, malformed units and sequences cut off at the end included.

#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

// Each encoding pairs a converter name with a code page number.
constexpr Encoding kWindows1252{"CP1252", 1252};
constexpr Encoding kWindows1251{"CP1251", 1251};
constexpr Encoding kShiftJis{"CP932", 932};
constexpr Encoding kUnknown{"NO-SUCH-ENCODING", 0};

// unit is the width in bytes of one code unit, 1 for the code pages and 2 for UTF-16; name only
// labels the case.
struct Decoding {
  std::string name;
  std::string bytes;
  Encoding encoding;
  size_t unit;
  std::string text;
};
// Makes gtest show the case name rather than raw bytes when a case fails.
void PrintTo(const Decoding& d, std::ostream* out) { *out << d.name; }

class DecodeToUtf8 : public ::testing::TestWithParam<Decoding> {};

TEST_P(DecodeToUtf8, GivesTheSameTextOnEverySystem) {
  const Decoding& d = GetParam();
  EXPECT_EQ(decode_to_utf8(d.bytes, d.encoding, d.unit), d.text);
}

// Malformed input turns into U+FFFD without swallowing what follows. A lead byte at the end, a
// lead byte before a space, and an unassigned two-byte pair each give one replacement, and the
// later bytes decode normally.
INSTANTIATE_TEST_SUITE_P(
    CodePages, DecodeToUtf8,
    ::testing::Values(
        Decoding{"Windows1252", "Acc\xE8s refus\xE9. \x80 \xA0\xFF\r\n", kWindows1252, 1,
                 "Accès refusé. € \u00A0ÿ\r\n"},
        Decoding{"Windows1251", "\xCE\xF8\xE8\xE1\xEA\xE0: \xE4\xEE\xF1\xF2\xF3\xEF \xE7\xE0\xEF\xF0\xE5\xF9\xB8\xED",
                 kWindows1251, 1, "Ошибка: доступ запрещён"},
        Decoding{"ShiftJis", "\x83G\x83\x89\x81[: \xB1\xB8\xBE\xBD", kShiftJis, 1, "エラー: ｱｸｾｽ"},
        Decoding{"ShiftJisLeadByteCutOff", "\x83G\x83", kShiftJis, 1, "エ\uFFFD"},
        Decoding{"ShiftJisLeadByteWithoutTrailByte", "\x83 b", kShiftJis, 1, "\uFFFD b"},
        Decoding{"ShiftJisUnassignedPair", "a\x85\x40z", kShiftJis, 1, "a\uFFFD@z"},
        Decoding{"Empty", "", kShiftJis, 1, ""}));

// A byte order mark decodes as U+FEFF instead of being dropped or choosing the byte order, which
// comes from the Encoding alone. A trailing odd byte, a lone surrogate, or a pair cut short, even
// with a stray byte after it, each give one U+FFFD. In h\0i the h decodes and the lone i byte
// becomes the replacement.
INSTANTIATE_TEST_SUITE_P(
    Utf16, DecodeToUtf8,
    ::testing::Values(
        Decoding{"LittleEndian", std::string("h\0\xE9\0\x1F\x04", 6), kUtf16LittleEndian, 2, "héП"},
        Decoding{"LittleEndianMarkIsACharacter", std::string("\xFF\xFEh\0", 4), kUtf16LittleEndian, 2, "\uFEFFh"},
        Decoding{"LittleEndianSurrogatePair", std::string("\x3D\xD8\x00\xDE", 4), kUtf16LittleEndian, 2, "\U0001F600"},
        Decoding{"LittleEndianOddByteAtEnd", std::string("h\0i", 3), kUtf16LittleEndian, 2, "h\uFFFD"},
        Decoding{"LittleEndianLoneHighSurrogate", std::string("\x00\xD8h\0", 4), kUtf16LittleEndian, 2, "\uFFFDh"},
        Decoding{"LittleEndianLoneLowSurrogate", std::string("\x00\xDCh\0", 4), kUtf16LittleEndian, 2, "\uFFFDh"},
        Decoding{"LittleEndianPairCutOff", std::string("h\0\x3D\xD8", 4), kUtf16LittleEndian, 2, "h\uFFFD"},
        Decoding{"LittleEndianPairCutOffInsideAUnit", std::string("h\0\x3D\xD8\x00", 5), kUtf16LittleEndian, 2,
                 "h\uFFFD"},
        Decoding{"BigEndian", std::string("\0h\x04\x1F", 4), kUtf16BigEndian, 2, "hП"},
        Decoding{"BigEndianMarkIsACharacter", std::string("\xFE\xFF\0h", 4), kUtf16BigEndian, 2, "\uFEFFh"},
        Decoding{"BigEndianOddByteAtEnd", std::string("\0h\x04", 3), kUtf16BigEndian, 2, "h\uFFFD"}));

// Neither iconv nor Windows has it: the bytes are read as UTF-8.
INSTANTIATE_TEST_SUITE_P(UnknownEncoding, DecodeToUtf8,
                         ::testing::Values(Decoding{"ReadAsUtf8", "\xC3\xA9 a\xFF\xE2\x82z", kUnknown, 1,
                                                    "é a\uFFFD\uFFFDz"}));

}  // namespace
}  // namespace vekagent::platform
