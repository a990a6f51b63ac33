// A small program whose page closes its only window through "plugin:window|destroy", started by
// destroy_test.cpp; the program must then end by itself with exit code 0. Without the page's
// call it would run until it is killed.

#include "webshell/builder.h"

namespace {

class Page final : public webshell::AssetProvider {
 public:
  void setup(webshell::AppHandle) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    static const std::string page =
        "<!doctype html><script>"
        "const w = window.__KABUK__.window.getCurrentWindow();"
        "w.destroy();"
        "</script>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<webshell::AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }
};

}  // namespace

int main() {
  webshell::AppConfig config;
  config.product_name = "Destroy Probe";
  config.version = "1.0.0";
  config.identifier = "com.example.destroy-probe";
  config.assets = std::make_unique<Page>();
  webshell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  config.windows.push_back(window);
  webshell::Builder builder;
  auto ran = builder.run(std::move(config));
  // Only reached when the run could not be built: a normal run ends the process itself.
  return ran ? 3 : 4;
}
