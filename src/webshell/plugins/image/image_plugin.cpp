// "plugin:image|...": images as resources, with their RGBA pixels and size.
//   new {rgba: [bytes], width, height}  from_bytes {bytes: [bytes of a PNG, JPEG, ...]}
//   from_path {path}  -> the image's resource id
//   rgba {rid} -> [bytes], straight RGBA rows top to bottom   size {rid} -> {width, height}
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/image/image_data.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace embedded {
extern const std::string_view image_js;
}

namespace {

base::Result<std::uint32_t> add_image(const Request& request, base::Result<ImageData> image) {
  if (!image) return std::move(image).take_error();
  return resources_of(request).add(std::make_shared<ImageResource>(std::move(*image)));
}

base::Result<std::uint32_t> create(const Request& request, Bytes rgba, std::int64_t width,
                                   std::int64_t height) {
  return add_image(request, image_from_rgba(std::move(rgba.bytes), width, height));
}

base::Result<std::uint32_t> from_bytes(const Request& request, const Bytes& bytes) {
  return add_image(request, decode_image(bytes.bytes));
}

base::Result<std::uint32_t> from_path(const Request& request, const std::string& path) {
  return add_image(request, load_image_file(path));
}

const std::vector<std::uint8_t>& rgba(const std::shared_ptr<ImageResource>& image) {
  return image->image.rgba;
}

nlohmann::ordered_json size(const std::shared_ptr<ImageResource>& image) {
  nlohmann::ordered_json size;
  size["width"] = image->image.width;
  size["height"] = image->image.height;
  return size;
}

constexpr PluginCommand<> kCommands[] = {
    command<create>("new", "rgba", "width", "height"),
    command<from_bytes>("from_bytes", "bytes"),
    command<from_path>("from_path", "path"),
    command<rgba>("rgba", "rid"),
    command<size>("size", "rid"),
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() {
  return make_table_plugin("image", kCommands, page_part("image", embedded::image_js));
}

}  // namespace webshell
