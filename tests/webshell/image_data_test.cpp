// Decoding images that pages hand over: an oversized image is refused from its header.
#include "webshell/plugins/image/image_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace webshell {
namespace {

// Computes the CRC-32 that ends a PNG chunk, bit by bit from the low end. The start value of all
// ones and the final inversion are part of the format's definition, so neither can be dropped.
std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const auto byte : bytes) {
    crc ^= byte;
    // The subtraction yields all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores integers with the high byte first: 30000 (0x7530) is appended as 00 00 75 30.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const std::string& type,
           const std::vector<std::uint8_t>& data) {
  // The length counts the data alone, while the checksum below covers type and data together.
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body));
}

// The start of an RGBA PNG of the given size: its header, and the first bytes of its pixels.
std::vector<std::uint8_t> png_start(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", header);
  // The pixel data breaks off here and no end chunk follows, so a full decode could not succeed;
  // the exact error text expected below shows the size was judged first.
  chunk(png, "IDAT", {0x78, 0x9c, 0x01, 0x02, 0x03});
  return png;
}

TEST(ImageData, AnOversizedImageIsRefusedFromItsHeader) {
  auto decoded = decode_image(png_start(30000, 30000));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "image too large: 30000 x 30000 pixels, at most 16777216 pixels");
}

TEST(ImageData, RgbaMustMatchItsSize) {
  // 2 x 2 pixels of 4 bytes are 16. An empty buffer does match 0 x 3 pixels, so the zero width
  // needs its own refusal.
  EXPECT_TRUE(image_from_rgba(std::vector<std::uint8_t>(16), 2, 2).ok());
  const auto zero = image_from_rgba({}, 0, 3);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "an image needs a width and height of at least 1");
}

}  // namespace
}  // namespace webshell
