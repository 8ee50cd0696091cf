#include "windows/console_text.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/debug.h"
#include "platform/text_encoding.h"

namespace vekagent::windows {
namespace {

// A detector answer and the Encoding Standard encoding it stands for. The standard folds some
// answers into supersets (ISO-8859-1 and ASCII into windows-1252, ISO-8859-9 into
// windows-1254, TIS-620 into windows-874, EUC-KR into windows-949, Big5 into Big5-HKSCS,
// Shift_JIS into windows-31j).
struct LegacyEncoding {
  const char* detected;
  platform::Encoding encoding;
};
constexpr platform::Encoding kWindows1252{"CP1252", 1252};
constexpr std::array kLegacyEncodings{
    LegacyEncoding{"ASCII", kWindows1252},
    LegacyEncoding{"ISO-8859-1", kWindows1252},
    LegacyEncoding{"WINDOWS-1252", kWindows1252},
    LegacyEncoding{"ISO-8859-2", {"ISO-8859-2", 28592}},
    LegacyEncoding{"ISO-8859-3", {"ISO-8859-3", 28593}},
    LegacyEncoding{"ISO-8859-4", {"ISO-8859-4", 28594}},
    LegacyEncoding{"ISO-8859-5", {"ISO-8859-5", 28595}},
    LegacyEncoding{"ISO-8859-6", {"ISO-8859-6", 28596}},
    LegacyEncoding{"ISO-8859-7", {"ISO-8859-7", 28597}},
    LegacyEncoding{"ISO-8859-8", {"ISO-8859-8", 28598}},
    LegacyEncoding{"ISO-8859-9", {"CP1254", 1254}},
    LegacyEncoding{"ISO-8859-10", {"ISO-8859-10", 0}},
    LegacyEncoding{"ISO-8859-11", {"CP874", 874}},
    LegacyEncoding{"TIS-620", {"CP874", 874}},
    LegacyEncoding{"ISO-8859-13", {"ISO-8859-13", 28603}},
    LegacyEncoding{"ISO-8859-15", {"ISO-8859-15", 28605}},
    LegacyEncoding{"ISO-8859-16", {"ISO-8859-16", 0}},
    LegacyEncoding{"WINDOWS-1250", {"CP1250", 1250}},
    LegacyEncoding{"WINDOWS-1251", {"CP1251", 1251}},
    LegacyEncoding{"WINDOWS-1253", {"CP1253", 1253}},
    LegacyEncoding{"WINDOWS-1254", {"CP1254", 1254}},
    LegacyEncoding{"WINDOWS-1255", {"CP1255", 1255}},
    LegacyEncoding{"WINDOWS-1256", {"CP1256", 1256}},
    LegacyEncoding{"WINDOWS-1257", {"CP1257", 1257}},
    LegacyEncoding{"WINDOWS-1258", {"CP1258", 1258}},
    LegacyEncoding{"KOI8-R", {"KOI8-R", 20866}},
    LegacyEncoding{"KOI8-U", {"KOI8-U", 21866}},
    LegacyEncoding{"IBM866", {"CP866", 866}},
    LegacyEncoding{"MAC-CYRILLIC", {"MAC-CYRILLIC", 10007}},
    LegacyEncoding{"SHIFT_JIS", {"CP932", 932}},
    LegacyEncoding{"EUC-JP", {"EUC-JP", 20932}},
    LegacyEncoding{"ISO-2022-JP", {"ISO-2022-JP", 50220}},
    LegacyEncoding{"EUC-KR", {"CP949", 949}},
    LegacyEncoding{"BIG5", {"BIG5-HKSCS", 950}},
    LegacyEncoding{"GB18030", {"GB18030", 54936}},
};
// What the standard decodes unlabelled text with; also taken when the detector answers
// something the standard has no legacy encoding for (UTF-8, UTF-16, IBM852, VISCII, …).
constexpr platform::Encoding kFallbackEncoding = kWindows1252;

// Whether two encoding names are the same, without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct DetectorDeleter {
  void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// The detector's guess for the whole input.
platform::Encoding guess_legacy_encoding(std::string_view bytes) {
  const std::unique_ptr<uchardet, DetectorDeleter> detector(uchardet_new());
  if (!detector) return kFallbackEncoding;
  uchardet_handle_data(detector.get(), bytes.data(), bytes.size());
  uchardet_data_end(detector.get());
  const char* detected = uchardet_get_charset(detector.get());
  for (const LegacyEncoding& encoding : kLegacyEncodings) {
    if (same_name(detected, encoding.detected)) return encoding.encoding;
  }
  return kFallbackEncoding;
}

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

}  // namespace

std::string decode_console_output(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return platform::decode_to_utf8(bytes.substr(2), platform::kUtf16LittleEndian, 2);
  if (starts_with(bytes, "\xFE\xFF")) return platform::decode_to_utf8(bytes.substr(2), platform::kUtf16BigEndian, 2);
  return platform::decode_to_utf8(bytes, guess_legacy_encoding(bytes), 1);
}

}  // namespace vekagent::windows
