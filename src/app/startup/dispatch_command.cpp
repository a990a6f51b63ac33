#include "app/startup/dispatch_command.h"

#include <exception>
#include <utility>

#include "app/startup/command_name.h"
#include "base/runtime.h"

namespace app {

namespace {

// Answers keep the member order of the values the bodies built.
using json = nlohmann::ordered_json;
using webshell::Request;

json to_answer(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

void reject(const Request& request, const base::Error& error) {
  request.responder.reject(json(error.message));
}

void answer(const Request& request, base::Result<json> result) {
  if (result) {
    request.responder.resolve(std::move(result).value());
  } else {
    reject(request, std::move(result).take_error());
  }
}

// Runs a synchronous command: takes the arguments in table order, stops at the first that
// cannot be taken (later ones are not looked at and the body does not run), runs the body and
// answers. Returns false when the body is not registered.
bool run_sync(const CommandTable& table, Command command, const Request& request) {
  switch (command) {
    case Command::davet_al:
      if (!table.davet_al) return false;
      request.responder.resolve(to_answer(table.davet_al()));
      return true;
    case Command::gpu_tercihi:
      if (!table.gpu_tercihi) return false;
      request.responder.resolve(json(table.gpu_tercihi()));
      return true;
    case Command::gpu_tercihi_ayarla: {
      if (!table.gpu_tercihi_ayarla) return false;
      auto acik = webshell::take_bool(request, "acik");
      if (!acik) {
        reject(request, std::move(acik).take_error());
      } else {
        table.gpu_tercihi_ayarla(*acik);
        request.responder.resolve(nullptr);
      }
      return true;
    }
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

// Takes the arguments of an asynchronous command (inside its task) and calls the body. A raw
// body is moved into its command, never copied.
AsyncAnswer call_async(const CommandTable& table, Command command, Request& request) {
  switch (command) {
    case Command::kasa_oku: {
      auto anahtar = webshell::take_string(request, "anahtar");
      if (!anahtar) co_return std::move(anahtar).take_error();
      co_return co_await table.kasa_oku(std::move(*anahtar));
    }
    case Command::kasa_yaz: {
      // In order: a missing key is reported before a missing value.
      auto anahtar = webshell::take_string(request, "anahtar");
      if (!anahtar) co_return std::move(anahtar).take_error();
      auto deger = webshell::take_string(request, "deger");
      if (!deger) co_return std::move(deger).take_error();
      co_return co_await table.kasa_yaz(std::move(*anahtar), std::move(*deger));
    }
    case Command::kasa_sil: {
      auto anahtar = webshell::take_string(request, "anahtar");
      if (!anahtar) co_return std::move(anahtar).take_error();
      co_return co_await table.kasa_sil(std::move(*anahtar));
    }
    case Command::discord_durum: {
      auto durum = webshell::take_value(request, "durum");
      if (!durum) co_return std::move(durum).take_error();
      co_return co_await table.discord_durum(std::move(*durum));
    }
    case Command::discord_temizle:
      co_return co_await table.discord_temizle();
    case Command::ekran_goruntusu: {
      auto pencere = webshell::take_window(request);
      if (!pencere) co_return std::move(pencere).take_error();
      co_return co_await table.ekran_goruntusu(request.app, std::move(*pencere));
    }
    case Command::dosya_kaydet:
      co_return co_await table.dosya_kaydet(request.app, std::move(request.payload));
    case Command::oyun_durumu:
      co_return co_await table.oyun_durumu(request.app);
    case Command::oyun_indir:
      co_return co_await table.oyun_indir(request.app);
    case Command::oyun_onar:
      co_return co_await table.oyun_onar(request.app);
    case Command::kabuk_denetle:
      co_return co_await table.kabuk_denetle(request.app);
    case Command::kabuk_guncelle:
      co_return co_await table.kabuk_guncelle(request.app);
    default:
      co_return base::err("Command " + request.name + " not found");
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
