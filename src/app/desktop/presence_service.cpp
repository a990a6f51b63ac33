#include "app/desktop/presence_service.h"

#include <utility>

#include "app/desktop/presence_activity.h"

namespace app {

namespace {

// Says goodbye (ignoring whether Discord hears it) and closes the socket.
void drop_connection(std::optional<PresenceConnection>& client) {
  if (!client) return;
  (void)presence_close(client->pipe);
  client.reset();
}

}  // namespace

PresenceService::PresenceService(PresenceSettings settings) : settings_(std::move(settings)) {}

bool PresenceService::claim_attempt() {
  auto held = last_attempt_lock_.lock();
  if (!held) return false;
  const auto now = settings_.now();
  if (last_attempt_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_attempt_) <
                           presence_attempt_interval) {
    return false;
  }
  // Stored before the attempt: a failed attempt counts as much as a successful one.
  last_attempt_ = now;
  return true;
}

bool PresenceService::update_presence(DiscordDurum request) {
  auto held = client_lock_.lock();
  if (!held) return false;

  if (client_ && client_->uygulama != request.uygulama) drop_connection(client_);
  if (!client_) {
    if (!claim_attempt()) return false;
    auto pipe = presence_connect(request.uygulama, settings_.sockets(), settings_.io_timeout);
    if (!pipe) return false;
    client_.emplace(PresenceConnection{std::move(pipe).value(), request.uygulama});
  }

  if (!presence_set_activity(client_->pipe, presence_activity(request))) {
    // The next connection waits out the 30 seconds from the last attempt, not from now.
    drop_connection(client_);
    return false;
  }
  return true;
}

void PresenceService::clear_presence() {
  auto held = client_lock_.lock();
  if (!held || !client_) return;
  (void)presence_clear_activity(client_->pipe);
}

PresenceService& presence_service() {
  static PresenceService service;
  return service;
}

}  // namespace app
