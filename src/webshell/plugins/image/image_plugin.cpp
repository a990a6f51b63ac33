// "plugin:image|...": images as resources, with their RGBA pixels and size.
//   new {rgba: [bytes], width, height}  from_bytes {bytes: [bytes of a PNG, JPEG, ...]}
//   from_path {path}  -> the image's resource id
//   rgba {rid} -> [bytes], straight RGBA rows top to bottom   size {rid} -> {width, height}
#include "webshell/plugins/args.h"
#include "webshell/plugins/core_plugins.h"
#include "webshell/plugins/image/image_data.h"

namespace webshell {

namespace embedded {
extern const std::string_view image_js;
}

namespace {

void add_image(Request& request, base::Result<ImageData> image) {
  if (!image) return request.responder.reject(image.error());
  request.responder.resolve(
      resources_of(request).add(std::make_shared<ImageResource>(std::move(*image))));
}

void create(Request& request) {
  auto rgba = take_bytes(request, "rgba");
  if (!rgba) return request.responder.reject(rgba.error());
  auto width = take_int(request, "width");
  if (!width) return request.responder.reject(width.error());
  auto height = take_int(request, "height");
  if (!height) return request.responder.reject(height.error());
  if (*width > INT32_MAX || *height > INT32_MAX) {
    return request.responder.reject("image too large");
  }
  add_image(request,
            image_from_rgba(std::move(*rgba), static_cast<int>(*width), static_cast<int>(*height)));
}

void from_bytes(Request& request) {
  auto bytes = take_bytes(request, "bytes");
  if (!bytes) return request.responder.reject(bytes.error());
  add_image(request, decode_image(*bytes));
}

void from_path(Request& request) {
  auto path = take_string(request, "path");
  if (!path) return request.responder.reject(path.error());
  add_image(request, load_image_file(*path));
}

void rgba(Request& request) {
  auto image = take_resource<ImageResource>(request, "an image");
  if (!image) return request.responder.reject(image.error());
  request.responder.resolve((*image)->image.rgba);
}

void size(Request& request) {
  auto image = take_resource<ImageResource>(request, "an image");
  if (!image) return request.responder.reject(image.error());
  nlohmann::ordered_json size;
  size["width"] = (*image)->image.width;
  size["height"] = (*image)->image.height;
  request.responder.resolve(std::move(size));
}

constexpr Command kCommands[] = {
    {"new", create}, {"from_bytes", from_bytes}, {"from_path", from_path}, {"rgba", rgba},
    {"size", size},
};

class ImagePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }
  std::string page_script() const override { return page_part(embedded::image_js); }
  bool handle(Request& request, std::string_view command) override {
    return run_command(kCommands, request, command);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace webshell
