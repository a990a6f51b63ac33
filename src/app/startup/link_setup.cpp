#include "app/startup/link_setup.h"

#include <string>

#include "app/desktop/invite_link.h"
#include "webshell/plugins/deep_link.h"

namespace app {

namespace {

// The listener of later links; holds a copy of the application handle.
struct OpenUrlListener {
  webshell::AppHandle app;
  void operator()(const nlohmann::json& payload) const { handle_open_url_event(app, payload); }
};

}  // namespace

void setup_links(const webshell::AppHandle& app) {
  (void)webshell::register_link_schemes(app);

  if (auto links = webshell::current_links(app); links && *links) {
    for (auto& link : **links) handle_invite_link(app, std::move(link));
  }

  (void)app.listen(std::string(webshell::kNewUrlEvent), OpenUrlListener{app});
}

}  // namespace app
