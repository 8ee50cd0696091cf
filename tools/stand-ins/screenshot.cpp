/*
 * Draws the placeholder picture for a session and encodes it as a PNG without an image library.
 * screenshot() fits the 320×200 natural size into the requested bounds and takes a colour from the
 * SHA-256 of the session's id, so the same id always gives the same colour. png() then builds the
 * raw scan lines, deflates them with zlib and wraps them in the IHDR, IDAT and IEND chunks through
 * append_chunk.
 */
#include "screenshot.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "text.h"

namespace vekagent::standins {
namespace {

constexpr int64_t kNaturalWidth = 320;
constexpr int64_t kNaturalHeight = 200;

void append_big_endian(std::string& out, uint32_t value) {
  // Most significant byte first, as PNG stores every number.
  for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xFF);
}

void append_chunk(std::string& out, std::string_view kind, std::string_view data) {
  // A chunk's length counts its data alone; the CRC that follows covers the four-letter kind and
  // the data, but not the length.
  append_big_endian(out, static_cast<uint32_t>(data.size()));
  const std::string checked = std::string(kind) + std::string(data);
  out += checked;
  append_big_endian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(checked.data()),
                                                     static_cast<uInt>(checked.size()))));
}

// An 8-bit RGB PNG, every scan line unfiltered, compressed at zlib's default level.
std::string png(int64_t width, int64_t height, const std::array<unsigned char, 3>& colour) {
  std::string rows;
  for (int64_t y = 0; y < height; ++y) {
    // Each scan line starts with its filter byte; 0 means the row's bytes are stored as they are.
    rows += '\0';
    // Fades from full colour on the top row to half on the bottom: with height 200, row 199 gives
    // 0.5, so a channel of 200 becomes 100. The max keeps a one-row picture from dividing by zero.
    const double shade = 1.0 - 0.5 * static_cast<double>(y) / static_cast<double>(std::max<int64_t>(height - 1, 1));
    // At 320×200 the light window covers rows 50 to 149 and columns 80 to 239; at a height of 1 no
    // row qualifies.
    const bool window_row = height / 4 <= y && y < height * 3 / 4;
    for (int64_t x = 0; x < width; ++x) {
      if (window_row && width / 4 <= x && x < width * 3 / 4) {
        rows += "\xf0\xf0\xf0";
      } else {
        for (const unsigned char channel : colour) rows += static_cast<char>(static_cast<int>(channel * shade));
      }
    }
  }
  // compressBound is the worst case for this input; compress2 then writes the real size into size,
  // to which the buffer is cut.
  std::string compressed(compressBound(static_cast<uLong>(rows.size())), '\0');
  auto size = static_cast<uLongf>(compressed.size());
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("cannot compress the picture");
  }
  compressed.resize(size);

  std::string header;
  append_big_endian(header, static_cast<uint32_t>(width));
  append_big_endian(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  append_chunk(out, "IHDR", header);
  append_chunk(out, "IDAT", compressed);
  append_chunk(out, "IEND", "");
  return out;
}

}  // namespace

Screenshot screenshot(std::string_view session_id, int64_t max_width, int64_t max_height) {
  for (size_t at = 0; at < session_id.size();) {
    const char32_t code = next_code_point(session_id, at);
    // Code points of escaped bytes (text.h) decode into this range.
    if (code >= 0xD800 && code <= 0xDFFF) throw std::invalid_argument("the session's id cannot be encoded as UTF-8");
  }
  // Example: bounds of 160×400 give min(1, 0.5, 2) = 0.5 and so 160×100; the 1.0 keeps bounds from
  // enlarging the picture, and zero or negative bounds end at 1×1 through the max below.
  const double scale =
      std::min({1.0, static_cast<double>(max_width) / kNaturalWidth, static_cast<double>(max_height) / kNaturalHeight});
  const auto width = std::max<int64_t>(1, static_cast<int64_t>(kNaturalWidth * scale));
  const auto height = std::max<int64_t>(1, static_cast<int64_t>(kNaturalHeight * scale));
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // Hashes the id's bytes; the digest's first three bytes are the red, green and blue.
  SHA256(reinterpret_cast<const unsigned char*>(session_id.data()), session_id.size(), digest.data());
  return {width, height, png(width, height, {digest[0], digest[1], digest[2]})};
}

}  // namespace vekagent::standins
