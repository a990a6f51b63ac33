/*
 * Turns raw pixels, encoded bytes and image files into ImageData, and ImageData back into a
 * GdkPixbuf or a PNG file. A file passes through load_image_file into decode_image, while raw
 * pixels go through image_from_rgba; both ways meet the same pixel cap in within_cap. While
 * decode_image feeds the loader, a signal handler reports the header's size back through a shared
 * Prepared. The ArgKind readers at the end choose among these ways by the JSON type of a page's
 * argument. GLib objects are released by hand, so an early return must first drop what it holds.
 */
#include "webshell/plugins/image/image_data.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

namespace webshell {

namespace {

// Takes over `error`, which may be null: its message is copied into the text before it is freed,
// so the caller must not use it afterwards.
base::Error image_error(std::string_view what, GError* error) {
  std::string text(what);
  if (error && error->message) text += std::string(": ") + error->message;
  g_clear_error(&error);
  return base::err(std::move(text));
}

std::string too_large_text(std::int64_t width, std::int64_t height) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, at most " + std::to_string(kMaxImagePixels) + " pixels";
}

// Each side alone first, so that the product cannot overflow.
bool within_cap(std::int64_t width, std::int64_t height) {
  // The cap is 16777216 pixels: 16777216 x 1 passes, 5000 x 4000 (20000000) does not. With both
  // sides at most 2^24 the product stays within 2^48.
  constexpr auto cap = static_cast<std::int64_t>(kMaxImagePixels);
  return width > 0 && height > 0 && width <= cap && height <= cap && width * height <= cap;
}

// What the loader's header told, and whether it was refused. An oversized image is refused as
// soon as its header is read, before any pixel is decoded.
struct Prepared {
  int width = 0, height = 0;
  bool too_large = false;
};

// Called by the loader from within a write or the close, once the header is known. It cannot end
// that call, so it asks for a 1 x 1 result and leaves the flag for decode_image to stop at.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* prepared = static_cast<Prepared*>(data);
  prepared->width = width;
  prepared->height = height;
  if (within_cap(width, height)) return;
  prepared->too_large = true;
  gdk_pixbuf_loader_set_size(loader, 1, 1);
}

}  // namespace

base::Result<ImageData> image_from_rgba(std::vector<std::uint8_t> rgba, std::int64_t width,
                                        std::int64_t height) {
  // Tested apart from the cap, which would also refuse these sides but with a misleading "too
  // large" text.
  if (width <= 0 || height <= 0)
    return base::err("an image needs a width and height of at least 1");
  if (!within_cap(width, height)) return base::err(too_large_text(width, height));
  // Both sides are now within [1, kMaxImagePixels]: they fit an int.
  const auto needed = static_cast<std::size_t>(width * height * 4);
  // The count must match exactly, since later code takes rows of width * 4 bytes from it
  // unchecked: 2 x 3 pixels need 24 bytes.
  if (rgba.size() != needed) {
    return base::err("the RGBA data has " + std::to_string(rgba.size()) + " bytes, a " +
                     std::to_string(width) + " x " + std::to_string(height) + " image needs " +
                     std::to_string(needed));
  }
  return ImageData{static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

base::Result<ImageData> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxEncodedImageBytes) {
    return base::err("image too large: more than " + std::to_string(kMaxEncodedImageBytes) +
                     " bytes");
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Prepared prepared;
  // The handler writes to a local, so the loader must not outlive this function; the paths below
  // unref it before they return.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &prepared);
  GError* error = nullptr;
  // In pieces, so that feeding stops once the header has shown an oversized image.
  constexpr std::size_t kPiece = 64 * 1024;
  // Stays true for empty input, where the loop does not run; the close and the pixbuf test below
  // then decide.
  bool written = true;
  for (std::size_t at = 0; written && !prepared.too_large && at < bytes.size(); at += kPiece) {
    // The last piece is cut to what is left: 100000 bytes go in as 65536 and 34464.
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at,
                                      std::min(kPiece, bytes.size() - at), &error);
  }
  // A loader has to be closed before its last reference goes, also after a failed write. In that
  // case `error` is already set and must not be set a second time, hence the null.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // Comes before the general failure test, so that the page is told the size and not some error
  // that followed from stopping early. That error is dropped here.
  if (prepared.too_large) {
    g_clear_error(&error);
    g_object_unref(loader);
    return base::err(too_large_text(prepared.width, prepared.height));
  }
  if (!written || !closed) {
    g_object_unref(loader);
    return image_error("not an image this program can read", error);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return base::err("not an image this program can read");
  }
  // Every format comes out as 8-bit RGBA, with an opaque alpha where the file has none.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  // The first pixbuf belongs to the loader, so the loader is kept until the copy with alpha, which
  // has its own reference, is made.
  g_object_unref(loader);
  if (!with_alpha) return base::err("not an image this program can read");
  ImageData image;
  image.width = gdk_pixbuf_get_width(with_alpha);
  image.height = gdk_pixbuf_get_height(with_alpha);
  // Rows of a pixbuf may be padded, while ImageData has none. So the rows are copied one by one,
  // stepping by the stride in the source and by width * 4 in the target.
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4,
                pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(with_alpha);
  return image;
}

base::Result<ImageData> load_image_file(const std::filesystem::path& path) {
  std::error_code error;
  // The size is asked first, so that a file over the limit is refused before memory is set aside
  // for it.
  const auto size = std::filesystem::file_size(path, error);
  if (error) return base::err("cannot read " + path.string() + ": " + error.message());
  if (size > kMaxEncodedImageBytes) {
    return base::err("image too large: more than " + std::to_string(kMaxEncodedImageBytes) +
                     " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  // One test covers a file that did not open and one that yields fewer bytes than its size said.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return base::err("cannot read " + path.string());
  }
  return decode_image(bytes);
}

GdkPixbuf* image_pixbuf(const ImageData& image) {
  // g_bytes_new copies the pixels, and the pixbuf holds its own reference to that copy, so `image`
  // may go before the pixbuf does.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

base::Result<void> save_png(const ImageData& image, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = image_pixbuf(image);
  GError* error = nullptr;
  // The last null ends the list of save options, which is empty here.
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return image_error("cannot write " + path.string(), error);
  return {};
}

namespace {

// The bytes of a JSON array of numbers 0..255, or none when it is no such array.
std::optional<std::vector<std::uint8_t>> bytes_of(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    // Negative numbers and fractions are not unsigned in JSON terms. The range is tested at 64
    // bits, before narrowing: 255 passes, while 256 is refused instead of becoming 0.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

base::Result<Bytes> ArgKind<Bytes>::read(const Request& request, std::string_view key,
                                         const nlohmann::json& value) {
  auto bytes = bytes_of(value);
  if (!bytes) return invalid_type(request, key, value, "a sequence of bytes (0..255)");
  return Bytes{std::move(*bytes)};
}

base::Result<ImageData> ArgKind<ImageData>::read(const Request& request, std::string_view key,
                                                 const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto rid = value.get<std::uint64_t>();
    // The range test guards the narrowing: 4294967297 would otherwise find resource 1.
    auto resource =
        rid <= UINT32_MAX ? resources_of(request).get(static_cast<std::uint32_t>(rid)) : nullptr;
    if (!resource) return base::err(invalid_rid_text(static_cast<std::uint32_t>(rid)));
    auto image = std::dynamic_pointer_cast<ImageResource>(resource);
    if (!image) return base::err("resource id " + std::to_string(rid) + " is not an image");
    // Hands out a copy of the pixels; the resource keeps its own.
    return image->image;
  }
  if (value.is_string()) return load_image_file(value.get<std::string>());
  // An array with an unfit item falls through to the type error, while proper bytes that are no
  // image get the decoder's error.
  if (auto bytes = bytes_of(value)) return decode_image(*bytes);
  return invalid_type(request, key, value,
                      "an image: a resource id, a path or the bytes of an image file");
}

}  // namespace webshell
