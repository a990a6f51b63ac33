// The vault against a Secret Service that never answers, on a private session bus of this
// process: the window goes on handling other calls, and the vault's calls end with a clear
// error once their time limit has passed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/desktop/credential_vault.h"
#include "app/startup/command_table.h"
#include "app/startup/dispatch_command.h"
#include "private_bus.h"
#include "webshell/shell_harness.h"

namespace {

using webshell::testing::page_with;
using webshell::testing::run_shell;

// A session bus of this process's own, set before anything in it talks to a bus, on which a
// connection owns "org.freedesktop.secrets" and drops every call to it unanswered.
class SilentSecretService : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_.emplace();
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    std::string why;
    service_ = bus_->connect_owning("org.freedesktop.secrets", why);
    ASSERT_NE(service_, nullptr) << why;
    g_dbus_connection_add_filter(
        service_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming &&
              g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);  // swallowed: the caller waits for an answer
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
  }

  void TearDown() override {
    if (service_) g_object_unref(service_);
    bus_.reset();
  }

 private:
  std::optional<qm_test::PrivateBus> bus_;
  GDBusConnection* service_ = nullptr;
};

const auto* const silent_service = ::testing::AddGlobalTestEnvironment(new SilentSecretService);

TEST(VaultStall, TheWindowGoesOnAndTheCallsEndWithTheError) {
  constexpr std::chrono::seconds limit{1};
  app::CommandTable table = app::command_table();
  table.kasa_oku = [](std::string anahtar) { return app::kasa_oku(std::move(anahtar), limit); };
  table.kasa_yaz = [](std::string anahtar, std::string deger) {
    return app::kasa_yaz(std::move(anahtar), std::move(deger), limit);
  };

  webshell::testing::ShellOptions options;
  options.label = "oyun";
  options.handler = [&table](webshell::Request& request) {
    return app::dispatch_command(table, request);
  };
  // Two vault calls wait on the silent service while the page asks for something else.
  options.files = {{"/index.html", page_with(R"(
    const order = [];
    const settle = (name, call) => call.then(
        (v) => { order.push(name); return 'ok ' + JSON.stringify(v); },
        (e) => { order.push(name); return String(e); });
    const started = performance.now();
    const read = settle('kasa_oku', K.core.invoke('kasa_oku', { anahtar: 'hesap:a' }));
    const write = settle('kasa_yaz', K.core.invoke('kasa_yaz', { anahtar: 'hesap:b', deger: 'v' }));
    const invite = await settle('davet_al', K.core.invoke('davet_al'));
    const answers = { read: await read, write: await write, invite };
    result = { order, answers, seconds: (performance.now() - started) / 1000 };
  )")}};
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["order"][0], "davet_al") << r;  // answered while both vault calls waited
  EXPECT_EQ(r["answers"]["invite"], "ok null");
  const std::string timeout = app::vault_timeout_text(limit);
  EXPECT_EQ(r["answers"]["read"], timeout);
  EXPECT_EQ(r["answers"]["write"], timeout);
  // The vault's own limit ends both calls, not the bus's 25 s for an unanswered call: the
  // bound leaves a busy machine all the room below that.
  EXPECT_LT(r["seconds"].get<double>(), 20.0) << r;
}

}  // namespace
