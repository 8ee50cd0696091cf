/*
 * Tests the base64 codec: every padding length must encode and decode both ways, unpadded input
 * must decode, and malformed text must be refused with nullopt.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vekagent {
namespace {

struct Pair {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  // Inputs of 0 to 4 bytes cover each remainder modulo 3; the other inputs add bytes that are not
  // text, including a zero byte.
  const Pair pairs[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
                        {"host-1.2.3.4-0a", "aG9zdC0xLjIuMy40LTBh"}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, DecodesWithoutPadding) {
  EXPECT_EQ(base64_decode("Zg"), "f");
  EXPECT_EQ(base64_decode("Zm8"), "fo");
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // Refused inputs include lengths that leave one lone character, whitespace, padding anywhere but
  // the end or too much of it, and the URL-safe alphabet. Also refused are final characters whose
  // unused bits are not zero, such as Zh== or Zm9=.
  for (const char* text : {"Z", "Zm9vY", "Zm9v\n", " Zm8=", "Zm=8", "Z===", "=Zm8", "Zm8==", "Zm-_", "Zh==", "Zm9=",
                           "Zg=", "Zm9vYg=a"}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vekagent
