// The bodies behind the fifteen commands. The dispatcher takes each command's arguments as
// its slot's parameter types say (webshell/bridge/arguments.h), from the sources it names for
// the command (a key of the arguments, the application handle, the calling window, the raw
// request), and calls the body; a command whose slot is empty is not registered, and the
// framework then answers "Command {name} not found".
//
// Adding a command body: write it in a file of its own (for example oyun_durumu.cpp with
// `AsyncAnswer oyun_durumu(webshell::AppHandle app)`), plug it into its slot in
// command_table.cpp and name its arguments' sources in dispatch_command.cpp
// (`call_later(table.oyun_durumu, request, app_handle)`); the body checks none of them.
#pragma once

#include <asio.hpp>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/app.h"
#include "webshell/bridge/request.h"

namespace app {

// The answer of an asynchronous body: the value as JSON, or the error text for the page.
// Objects keep the member order they were built in (a record's declaration order), which is
// the order the page sees.
using AsyncAnswer = asio::awaitable<base::Result<nlohmann::ordered_json>>;

struct CommandTable {
  // Synchronous bodies: run on the main thread inside the dispatcher.
  std::function<std::optional<std::string>()> davet_al;
  std::function<bool()> gpu_tercihi;
  std::function<void(bool acik)> gpu_tercihi_ayarla;

  // Asynchronous bodies: one task per call on the shared runtime, awaited by nobody.
  // The vault's answer is the stored text or null ("kasa_oku"), or null.
  std::function<AsyncAnswer(std::string anahtar)> kasa_oku;
  std::function<AsyncAnswer(std::string anahtar, std::string deger)> kasa_yaz;
  std::function<AsyncAnswer(std::string anahtar)> kasa_sil;
  // `durum` is the JSON value of the `durum` member, to be read as a DiscordDurum record.
  std::function<AsyncAnswer(nlohmann::json durum)> discord_durum;
  std::function<AsyncAnswer()> discord_temizle;
  // `pencere` is the label of the calling window.
  std::function<AsyncAnswer(webshell::AppHandle app, std::string pencere)> ekran_goruntusu;
  // The call's payload, whole: normally a raw byte body with the headers "qm-tur" and "qm-ad".
  std::function<AsyncAnswer(webshell::AppHandle app,
                            std::variant<nlohmann::json, webshell::RawBody> istek)>
      dosya_kaydet;
  std::function<AsyncAnswer(webshell::AppHandle app)> oyun_durumu;
  std::function<AsyncAnswer(webshell::AppHandle app)> oyun_indir;
  std::function<AsyncAnswer(webshell::AppHandle app)> oyun_onar;
  std::function<AsyncAnswer(webshell::AppHandle app)> kabuk_denetle;
  std::function<AsyncAnswer(webshell::AppHandle app)> kabuk_guncelle;
};

// The program's table with every body that exists.
const CommandTable& command_table();

}  // namespace app
