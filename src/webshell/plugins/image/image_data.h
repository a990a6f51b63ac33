// Images as the pages hand them over: straight RGBA, 8 bits per channel, rows top to bottom.
// Decoding is capped: an image of more than kMaxImagePixels is refused before its pixels are
// decoded, and an encoded file larger than kMaxEncodedImageBytes is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webshell/bridge/arguments.h"
#include "webshell/bridge/request.h"
#include "webshell/plugins/resources/resource_table.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace webshell {

inline constexpr std::size_t kMaxImagePixels = 4096 * 4096;
inline constexpr std::size_t kMaxEncodedImageBytes = 32 * 1024 * 1024;

struct ImageData {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

struct ImageResource final : Resource {
  static constexpr std::string_view what = "an image";
  explicit ImageResource(ImageData data) : image(std::move(data)) {}
  ImageData image;
};

// Checks the size against the pixel count and the cap; any whole numbers may be given, and only
// sides within them are narrowed to the image's int.
base::Result<ImageData> image_from_rgba(std::vector<std::uint8_t> rgba, std::int64_t width,
                                        std::int64_t height);
// PNG, JPEG, ICO, ... whatever GdkPixbuf reads.
base::Result<ImageData> decode_image(std::span<const std::uint8_t> bytes);
base::Result<ImageData> load_image_file(const std::filesystem::path& path);
// A new pixbuf holding a copy of the pixels; the caller unrefs it.
GdkPixbuf* image_pixbuf(const ImageData& image);
base::Result<void> save_png(const ImageData& image, const std::filesystem::path& path);

// Bytes as the pages send them: a JSON array of numbers 0..255.
struct Bytes {
  std::vector<std::uint8_t> bytes;
};
template <>
struct ArgKind<Bytes> {
  static base::Result<Bytes> read(const Request& request, std::string_view key,
                                  const nlohmann::json& value);
};

// An image as a page gives it: the id of an image resource, a path to an image file, or the
// bytes of an encoded image.
template <>
struct ArgKind<ImageData> {
  static base::Result<ImageData> read(const Request& request, std::string_view key,
                                      const nlohmann::json& value);
};

}  // namespace webshell
