/*
 * Filters invitation links, holds the newest and announces it to the page. Links from an open-url
 * event are parsed first, then pass the same checks as any other. Storing comes before the event,
 * so a listener that answers with davet_al finds the link.
 */
#include "app/desktop/invite_link.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "webshell/plugins/url_text.h"

namespace app {

namespace {

constexpr std::string_view kScheme = "quillmarrow://";
constexpr std::size_t kMaxLinkBytes = 200;

// At most one link: the latest accepted, until "davet_al" takes it. Held only for the store or
// the take; no other lock is taken under it.
std::mutex pending_invite_mutex;
std::optional<std::string> pending_invite;

void bring_oyun_to_front(const webshell::AppHandle& app) {
  if (auto window = app.window("oyun")) {
    window->unminimize();
    window->set_focus();
  }
}

}  // namespace

void handle_invite_link(const webshell::AppHandle& app, std::string link) {
  // The scheme alone is 14 bytes and passes; 200 bytes pass, 201 do not.
  if (link.size() < kScheme.size() || link.size() > kMaxLinkBytes) return;
  if (!link.starts_with(kScheme)) return;
  {
    // The lock ends with this block, before emit, so a listener calling davet_al at once cannot
    // deadlock.
    std::lock_guard lock(pending_invite_mutex);
    pending_invite = link;
  }
  app.emit("qm-davet", link);
  bring_oyun_to_front(app);
}

std::optional<std::string> davet_al() {
  std::lock_guard lock(pending_invite_mutex);
  // A plain move would leave the optional engaged, holding a moved-from string.
  return std::exchange(pending_invite, std::nullopt);
}

void handle_open_url_event(const webshell::AppHandle& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  // Gathered first, so a bad last item stops the earlier links too.
  std::vector<std::string> links;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = webshell::parse_url(item.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(std::move(url->text));
  }
  for (auto& link : links) handle_invite_link(app, std::move(link));
}

void on_second_instance(const webshell::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
  bring_oyun_to_front(app);
}

}  // namespace app
