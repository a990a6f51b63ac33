#include "app/desktop/discord_commands.h"

#include <utility>

#include "base/runtime.h"
#include "webshell/bridge/request.h"

namespace app {

// The jobs capture by reference: the command task is never cancelled, so its frame outlives
// the job it awaits (and a reference-only lambda is safe in a co_await expression on g++ 12).

AsyncAnswer discord_durum(PresenceService& service, nlohmann::json durum) {
  auto record = read_discord_durum(durum);
  if (!record) {
    co_return base::err(webshell::invalid_args("durum", "discord_durum", record.error()));
  }
  auto job = [&] { return service.update_presence(std::move(record).value()); };
  const bool sent = co_await base::run_blocking(job);
  co_return nlohmann::json(sent);
}

AsyncAnswer discord_temizle(PresenceService& service) {
  auto job = [&] { service.clear_presence(); };
  co_await base::run_blocking(job);
  co_return nlohmann::json(nullptr);
}

AsyncAnswer discord_durum(nlohmann::json durum) {
  co_return co_await discord_durum(presence_service(), std::move(durum));
}

AsyncAnswer discord_temizle() { co_return co_await discord_temizle(presence_service()); }

}  // namespace app
