#include "windows/console_text.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <array>
#include <cerrno>
#include <memory>
#include <strings.h>

#include "base/debug.h"

namespace vekagent::windows {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A detector answer and the iconv name of the Encoding Standard encoding it stands for. The
// standard folds some answers into supersets (ISO-8859-1 and ASCII into windows-1252,
// ISO-8859-9 into windows-1254, TIS-620 into windows-874, EUC-KR into windows-949, Big5
// into Big5-HKSCS, Shift_JIS into windows-31j).
struct LegacyEncoding {
  const char* detected;
  const char* iconv_name;
};
constexpr std::array kLegacyEncodings{
    LegacyEncoding{"ASCII", "CP1252"},           LegacyEncoding{"ISO-8859-1", "CP1252"},
    LegacyEncoding{"WINDOWS-1252", "CP1252"},    LegacyEncoding{"ISO-8859-2", "ISO-8859-2"},
    LegacyEncoding{"ISO-8859-3", "ISO-8859-3"},  LegacyEncoding{"ISO-8859-4", "ISO-8859-4"},
    LegacyEncoding{"ISO-8859-5", "ISO-8859-5"},  LegacyEncoding{"ISO-8859-6", "ISO-8859-6"},
    LegacyEncoding{"ISO-8859-7", "ISO-8859-7"},  LegacyEncoding{"ISO-8859-8", "ISO-8859-8"},
    LegacyEncoding{"ISO-8859-9", "CP1254"},      LegacyEncoding{"ISO-8859-10", "ISO-8859-10"},
    LegacyEncoding{"ISO-8859-11", "CP874"},      LegacyEncoding{"TIS-620", "CP874"},
    LegacyEncoding{"ISO-8859-13", "ISO-8859-13"}, LegacyEncoding{"ISO-8859-15", "ISO-8859-15"},
    LegacyEncoding{"ISO-8859-16", "ISO-8859-16"}, LegacyEncoding{"WINDOWS-1250", "CP1250"},
    LegacyEncoding{"WINDOWS-1251", "CP1251"},    LegacyEncoding{"WINDOWS-1253", "CP1253"},
    LegacyEncoding{"WINDOWS-1254", "CP1254"},    LegacyEncoding{"WINDOWS-1255", "CP1255"},
    LegacyEncoding{"WINDOWS-1256", "CP1256"},    LegacyEncoding{"WINDOWS-1257", "CP1257"},
    LegacyEncoding{"WINDOWS-1258", "CP1258"},    LegacyEncoding{"KOI8-R", "KOI8-R"},
    LegacyEncoding{"KOI8-U", "KOI8-U"},          LegacyEncoding{"IBM866", "CP866"},
    LegacyEncoding{"MAC-CYRILLIC", "MAC-CYRILLIC"}, LegacyEncoding{"SHIFT_JIS", "CP932"},
    LegacyEncoding{"EUC-JP", "EUC-JP"},          LegacyEncoding{"ISO-2022-JP", "ISO-2022-JP"},
    LegacyEncoding{"EUC-KR", "CP949"},           LegacyEncoding{"BIG5", "BIG5-HKSCS"},
    LegacyEncoding{"GB18030", "GB18030"},
};
// What the standard decodes unlabelled text with; also taken when the detector answers
// something the standard has no legacy encoding for (UTF-8, UTF-16, IBM852, VISCII, …).
constexpr const char* kFallbackEncoding = "CP1252";

struct DetectorDeleter {
  void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// The detector's guess for the whole input, as an iconv name.
const char* guess_legacy_encoding(std::string_view bytes) {
  const std::unique_ptr<uchardet, DetectorDeleter> detector(uchardet_new());
  if (!detector) return kFallbackEncoding;
  uchardet_handle_data(detector.get(), bytes.data(), bytes.size());
  uchardet_data_end(detector.get());
  const char* detected = uchardet_get_charset(detector.get());
  for (const LegacyEncoding& encoding : kLegacyEncodings) {
    if (strcasecmp(detected, encoding.detected) == 0) return encoding.iconv_name;
  }
  return kFallbackEncoding;
}

struct IconvCloser {
  iconv_t handle;
  ~IconvCloser() { iconv_close(handle); }
};

// Decodes with iconv; each malformed unit (2 bytes for UTF-16, else 1) and a truncated
// sequence at the end become U+FFFD.
std::string decode_with(std::string_view bytes, const char* encoding, size_t unit) {
  const iconv_t handle = iconv_open("UTF-8", encoding);
  if (handle == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  const IconvCloser closer{handle};

  std::string text;
  text.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());  // iconv's interface is not const-correct
  size_t in_left = bytes.size();
  std::array<char, 4096> chunk;
  for (;;) {
    char* out = chunk.data();
    size_t out_left = chunk.size();
    const size_t converted = iconv(handle, &in, &in_left, &out, &out_left);
    const int error = errno;
    text.append(chunk.data(), static_cast<size_t>(out - chunk.data()));
    if (converted != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
    } else if (error == EILSEQ) {
      text += kReplacement;
      const size_t skipped = std::min(unit, in_left);
      in += skipped;
      in_left -= skipped;
    } else if (error == EINVAL) {
      text += kReplacement;
      break;
    } else if (error != E2BIG) {
      break;
    }
  }
  // A stateful encoding (ISO-2022-JP) may have state to write out.
  char* out = chunk.data();
  size_t out_left = chunk.size();
  iconv(handle, nullptr, nullptr, &out, &out_left);
  text.append(chunk.data(), static_cast<size_t>(out - chunk.data()));
  return text;
}

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

}  // namespace

std::string decode_console_output(std::string_view bytes) {
  if (starts_with(bytes, "\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return decode_with(bytes.substr(2), "UTF-16LE", 2);
  if (starts_with(bytes, "\xFE\xFF")) return decode_with(bytes.substr(2), "UTF-16BE", 2);
  return decode_with(bytes, guess_legacy_encoding(bytes), 1);
}

}  // namespace vekagent::windows
