#include "app/startup/dispatch_command.h"

#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/startup/command_name.h"
#include "base/runtime.h"
#include "webshell/bridge/arguments.h"

namespace app {

namespace {

// Answers keep the member order of the values the bodies built.
using json = nlohmann::ordered_json;
using webshell::Request;

json to_answer(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}
json to_answer(bool value) { return json(value); }

void answer(const Request& request, base::Result<json> result) {
  if (result) {
    request.responder.resolve(std::move(result).value());
  } else {
    request.responder.reject(json(result.error()));
  }
}

// Takes a synchronous body's arguments from `sources`, in order, as its parameter types say;
// the first that cannot be taken is the answer and the body does not run.
template <class R, class... A, class... Sources>
base::Result<json> call_now(const std::function<R(A...)>& body, Request& request,
                            const Sources&... sources) {
  auto args = webshell::take_args<std::remove_cvref_t<A>...>(request, sources...);
  if (!args) return std::move(args).take_error();
  if constexpr (std::is_void_v<R>) {
    std::apply(body, std::move(*args));
    return json(nullptr);
  } else {
    return to_answer(std::apply(body, std::move(*args)));
  }
}

// The same inside an asynchronous command's task.
template <class... A, class... Sources>
AsyncAnswer call_later(const std::function<AsyncAnswer(A...)>& body, Request& request,
                       Sources... sources) {
  auto args = webshell::take_args<std::remove_cvref_t<A>...>(request, sources...);
  if (!args) co_return std::move(args).take_error();
  co_return co_await std::apply(body, std::move(*args));
}

// Runs a synchronous command and answers. Returns false when the body is not registered.
bool run_sync(const CommandTable& table, Command command, Request& request) {
  const auto run = [&](const auto& body, const auto&... sources) {
    if (!body) return false;
    answer(request, call_now(body, request, sources...));
    return true;
  };
  switch (command) {
    case Command::davet_al:
      return run(table.davet_al);
    case Command::gpu_tercihi:
      return run(table.gpu_tercihi);
    case Command::gpu_tercihi_ayarla:
      return run(table.gpu_tercihi_ayarla, "acik");
    default:
      return false;
  }
}

bool registered_async(const CommandTable& table, Command command) {
  switch (command) {
    case Command::kasa_oku:
      return static_cast<bool>(table.kasa_oku);
    case Command::kasa_yaz:
      return static_cast<bool>(table.kasa_yaz);
    case Command::kasa_sil:
      return static_cast<bool>(table.kasa_sil);
    case Command::discord_durum:
      return static_cast<bool>(table.discord_durum);
    case Command::discord_temizle:
      return static_cast<bool>(table.discord_temizle);
    case Command::ekran_goruntusu:
      return static_cast<bool>(table.ekran_goruntusu);
    case Command::dosya_kaydet:
      return static_cast<bool>(table.dosya_kaydet);
    case Command::oyun_durumu:
      return static_cast<bool>(table.oyun_durumu);
    case Command::oyun_indir:
      return static_cast<bool>(table.oyun_indir);
    case Command::oyun_onar:
      return static_cast<bool>(table.oyun_onar);
    case Command::kabuk_denetle:
      return static_cast<bool>(table.kabuk_denetle);
    case Command::kabuk_guncelle:
      return static_cast<bool>(table.kabuk_guncelle);
    default:
      return false;
  }
}

AsyncAnswer not_found(std::string name) { co_return base::err("Command " + name + " not found"); }

// The arguments of each asynchronous command, taken inside its task, and its body. A raw body
// is moved into its command, never copied.
AsyncAnswer call_async(const CommandTable& table, Command command, Request& request) {
  using webshell::app_handle;
  using webshell::caller_window;
  using webshell::whole_payload;
  switch (command) {
    case Command::kasa_oku:
      return call_later(table.kasa_oku, request, "anahtar");
    case Command::kasa_yaz:
      return call_later(table.kasa_yaz, request, "anahtar", "deger");
    case Command::kasa_sil:
      return call_later(table.kasa_sil, request, "anahtar");
    case Command::discord_durum:
      return call_later(table.discord_durum, request, "durum");
    case Command::discord_temizle:
      return call_later(table.discord_temizle, request);
    case Command::ekran_goruntusu:
      return call_later(table.ekran_goruntusu, request, app_handle, caller_window);
    case Command::dosya_kaydet:
      return call_later(table.dosya_kaydet, request, app_handle, whole_payload);
    case Command::oyun_durumu:
      return call_later(table.oyun_durumu, request, app_handle);
    case Command::oyun_indir:
      return call_later(table.oyun_indir, request, app_handle);
    case Command::oyun_onar:
      return call_later(table.oyun_onar, request, app_handle);
    case Command::kabuk_denetle:
      return call_later(table.kabuk_denetle, request, app_handle);
    case Command::kabuk_guncelle:
      return call_later(table.kabuk_guncelle, request, app_handle);
    default:
      return not_found(request.name);
  }
}

// One task per call. The table outlives every task: the program's table is a static, and
// tests keep theirs alive until the answer arrived.
asio::awaitable<void> command_task(const CommandTable& table, Command command, Request request) {
  base::Result<json> result = base::err("");
  try {
    result = co_await call_async(table, command, request);
  } catch (const std::exception& e) {
    // A body that throws is a fault of the body; the page still gets an answer.
    result = base::err(e.what());
  }
  answer(request, std::move(result));
}

}  // namespace

bool dispatch_command(const CommandTable& table, Request& request) {
  const auto command = match_command(request.name);
  if (!command) return false;
  if (is_sync(*command)) return run_sync(table, *command, request);
  if (!registered_async(table, *command)) return false;
  base::spawn(command_task(table, *command, std::move(request)));
  return true;
}

bool dispatch_command(Request& request) { return dispatch_command(command_table(), request); }

}  // namespace app
