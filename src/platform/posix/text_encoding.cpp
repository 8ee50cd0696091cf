// Decoding through iconv.

#include "platform/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/debug.h"

namespace vekagent::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct IconvCloser {
  iconv_t handle;
  ~IconvCloser() { iconv_close(handle); }
};

}  // namespace

// When iconv cannot open the encoding, the bytes are read as UTF-8 with invalid sequences
// replaced.
std::string decode_to_utf8(std::string_view bytes, const Encoding& encoding, std::size_t unit) {
  const iconv_t handle = iconv_open("UTF-8", encoding.iconv_name);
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
    // errno is saved before append, which could change it.
    const int error = errno;
    // Output iconv wrote before stopping, for any reason, is kept.
    text.append(chunk.data(), static_cast<size_t>(out - chunk.data()));
    if (converted != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
    } else if (error == EILSEQ) {
      text += kReplacement;
      // Skips one code unit, e.g. two bytes for UTF-16, but never beyond the input's end.
      const size_t skipped = std::min(unit, in_left);
      in += skipped;
      in_left -= skipped;
    } else if (error == EINVAL) {
      text += kReplacement;
      break;
    } else if (error != E2BIG) {
      // E2BIG only means the chunk is full, so the loop continues; any other error ends it with
      // the text so far.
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

}  // namespace vekagent::platform
