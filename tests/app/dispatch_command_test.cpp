/*
 * Checks how a request from the page becomes one call of a command's body and one answer. The name
 * must match exactly and its slot in the command table must hold a body; otherwise the dispatcher
 * returns false and leaves the request to its caller. Once a request is taken, wrong arguments and
 * failing bodies both come back as rejections, with the return value still true. Answers arrive
 * through a responder callback, either before the dispatcher returns or later from a task, so the
 * cases collect them behind a mutex or a promise and wait for a limited time.
 */
#include "app/startup/dispatch_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup/command_name.h"
#include "base/runtime.h"
#include "support/patience.h"

namespace {

using nlohmann::json;

TEST(MatchCommand, KnowsExactlyTheFifteenNames) {
  const char* names[] = {"kasa_oku",      "kasa_yaz",        "kasa_sil",
                         "davet_al",      "gpu_tercihi",     "gpu_tercihi_ayarla",
                         "discord_durum", "discord_temizle", "ekran_goruntusu",
                         "dosya_kaydet",  "oyun_durumu",     "oyun_indir",
                         "oyun_onar",     "kabuk_denetle",   "kabuk_guncelle"};
  for (const char* name : names) {
    // The round trip through command_name catches two names mapped to each other's command, which
    // a bare match would not show.
    auto command = app::match_command(name);
    ASSERT_TRUE(command) << name;
    EXPECT_EQ(app::command_name(*command), name);
  }
  // These are std::string and not const char* because of the entry with an embedded NUL: it is
  // nine characters long, and read as a C string it would shrink to "kasa_oku", a real command,
  // and the check would fail.
  const std::string not_names[] = {"",
                                   "Kasa_oku",
                                   "KASA_OKU",
                                   "kasa_oku ",
                                   " kasa_oku",
                                   "kasa_ok",
                                   "kasa_okuu",
                                   "oyun_durumU",
                                   "oyun-durumu",
                                   "plugin:app|version",
                                   std::string("kasa_oku\0", 9),
                                   "gpu_tercihi_ayarl",
                                   "discord_temizlE"};
  for (const auto& name : not_names) EXPECT_FALSE(app::match_command(name)) << name;
}

// Bodies that record their calls, so a case can tell whether a body ran and with what. The
// vault's bodies run in a task; the answer tells when they have.
struct Fakes {
  // Each body appends here before it returns, so once its answer has arrived the entry is already
  // in place and can be compared.
  std::vector<std::string> calls;
  app::CommandTable table;

  // The bodies capture this, so a Fakes has to stay where it was built and outlive the tasks
  // started from its table.
  Fakes() {
    // The key picks the outcome: "bozuk" fails, "bos" finds nothing and gives null, and other keys
    // give "gizli". The key is taken by value so that the coroutine's frame owns it while the task
    // runs.
    table.kasa_oku = [this](std::string anahtar) -> app::AsyncAnswer {
      calls.push_back("kasa_oku(" + anahtar + ")");
      if (anahtar == "bozuk") co_return base::err("kasa okunamadi: erisim yok");
      if (anahtar == "bos") co_return nlohmann::ordered_json(nullptr);
      co_return nlohmann::ordered_json("gizli");
    };
    table.kasa_yaz = [this](std::string anahtar, std::string deger) -> app::AsyncAnswer {
      calls.push_back("kasa_yaz(" + anahtar + "," + deger + ")");
      co_return nlohmann::ordered_json(nullptr);
    };
    // An empty optional has to reach the page as a null value, not as a rejection; the row
    // davet_al_null expects that.
    table.davet_al = [this]() -> std::optional<std::string> {
      calls.push_back("davet_al");
      return std::nullopt;
    };
    table.gpu_tercihi = [this] {
      calls.push_back("gpu_tercihi");
      return false;
    };
    // Has no result to hand on, so a successful call is expected to resolve with null.
    table.gpu_tercihi_ayarla = [this](bool acik) {
      calls.push_back(std::string("gpu_tercihi_ayarla(") + (acik ? "true" : "false") + ")");
    };
    // kasa_sil stays unregistered.
  }
};

struct SyncCase {
  const char* label;
  std::string name;
  std::variant<json, webshell::RawBody> payload;
  // The expected return value of the dispatcher. It is true for rejected arguments too; the rows
  // with false are names that do not match and kasa_sil, which has no body.
  bool handled;
  std::optional<webshell::Answer> answer;  // none: not answered
  std::vector<std::string> calls;          // the bodies that ran, with their arguments
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyncCase. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.label; }

webshell::Answer resolved(json value) { return {true, std::move(value)}; }
webshell::Answer rejected(const std::string& text) { return {false, json(text)}; }

// Builds the full text for an absent key: missing("deger", "kasa_yaz") gives "invalid args `deger`
// for command `kasa_yaz`: command kasa_yaz missing required key deger".
std::string missing(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

class DispatchSync : public ::testing::TestWithParam<SyncCase> {};

// The synchronous commands answer before the dispatcher returns; the vault's commands answer
// from their task.
TEST_P(DispatchSync, AnswersOnceWithTheBodysResultOrTheArgumentError) {
  const auto& c = GetParam();
  Fakes fakes;
  // Guards answers, since the callback may run on a task's thread while the test reads. The
  // callback refers to all three objects, so they are declared before the request and destroyed
  // after it.
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<webshell::Answer> answers;
  webshell::Request request{c.name, c.payload, "oyun", webshell::AppHandle(),
                            webshell::Responder([&](webshell::Answer a) {
                              // Notifying with the lock still held keeps the waiting test from
                              // returning, and destroying the condition variable, before
                              // notify_all is done with it.
                              std::lock_guard lock(mutex);
                              answers.push_back(std::move(a));
                              answered.notify_all();
                            })};

  // Called without the lock: a synchronous command runs the callback on this very thread, and the
  // mutex cannot be locked twice.
  EXPECT_EQ(app::dispatch_command(fakes.table, request), c.handled);
  const auto command = app::match_command(c.name);
  std::unique_lock lock(mutex);
  // The count is checked at this point for synchronous commands alone. A vault command may or may
  // not have answered by now, so either state is accepted until the wait below.
  if (c.answer && command && app::is_sync(*command)) {
    EXPECT_EQ(answers.size(), 1u) << "not answered before the dispatcher returned";
  }
  if (!c.answer) {
    // Not taken: the request is still the caller's to answer, as the router then does, and
    // that answer is the one the page gets (a body that had kept the request and answered
    // first would show here; one answering later is dropped, the page hears one answer).
    EXPECT_TRUE(answers.empty());
    // Rejecting may run the callback on this thread, and the callback takes the mutex, so holding
    // it here would deadlock. It is taken again because wait_for needs it held.
    lock.unlock();
    request.responder.reject(json("unknown command"));
    lock.lock();
  }
  // The predicate is tested first, so an answer that is already there costs no wait. A timeout is
  // not checked here; it shows as a count of 0 in the next assertion.
  answered.wait_for(lock, qm_test::patience(), [&] { return !answers.empty(); });

  ASSERT_EQ(answers.size(), 1u);
  const webshell::Answer expected = c.answer ? *c.answer : rejected("unknown command");
  EXPECT_EQ(answers[0].ok, expected.ok);
  EXPECT_EQ(answers[0].value, expected.value);
  EXPECT_EQ(fakes.calls, c.calls);
}

// Rows with an argument error list no calls, which proves that arguments are checked before the
// body runs; body_error_text is the rejection that does list one. The labels become part of the
// test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchSync,
    ::testing::Values(
        SyncCase{"value",
                 "kasa_oku",
                 json{{"anahtar", "hesap:a"}},
                 true,
                 resolved("gizli"),
                 {"kasa_oku(hesap:a)"}},
        SyncCase{"nothing_stored_is_null",
                 "kasa_oku",
                 json{{"anahtar", "bos"}},
                 true,
                 resolved(nullptr),
                 {"kasa_oku(bos)"}},
        SyncCase{"body_error_text",
                 "kasa_oku",
                 json{{"anahtar", "bozuk"}},
                 true,
                 rejected("kasa okunamadi: erisim yok"),
                 {"kasa_oku(bozuk)"}},
        SyncCase{"capital_letter_is_no_command",
                 "Kasa_oku",
                 json{{"anahtar", "a"}},
                 false,
                 std::nullopt,
                 {}},
        SyncCase{"trailing_blank_is_no_command",
                 "kasa_oku ",
                 json{{"anahtar", "a"}},
                 false,
                 std::nullopt,
                 {}},
        SyncCase{"no_arguments",
                 "kasa_oku",
                 json(nullptr),
                 true,
                 rejected(missing("anahtar", "kasa_oku")),
                 {}},
        SyncCase{"empty_arguments",
                 "kasa_oku",
                 json::object(),
                 true,
                 rejected(missing("anahtar", "kasa_oku")),
                 {}},
        SyncCase{"number_for_text",
                 "kasa_oku",
                 json{{"anahtar", 5}},
                 true,
                 rejected("invalid args `anahtar` for command `kasa_oku`: invalid type: integer "
                          "`5`, expected a string"),
                 {}},
        SyncCase{"bytes_payload",
                 "kasa_oku",
                 webshell::RawBody{{1, 2}, {}},
                 true,
                 rejected("invalid args `anahtar` for command `kasa_oku`: command kasa_oku "
                          "expected a value for key anahtar but the IPC call used a bytes payload"),
                 {}},
        SyncCase{"yaz_without_anahtar",
                 "kasa_yaz",
                 json{{"deger", "v"}},
                 true,
                 rejected(missing("anahtar", "kasa_yaz")),
                 {}},
        SyncCase{"yaz_without_deger_stores_nothing",
                 "kasa_yaz",
                 json{{"anahtar", "k"}},
                 true,
                 rejected(missing("deger", "kasa_yaz")),
                 {}},
        SyncCase{"yaz_both_wrong_names_anahtar_first",
                 "kasa_yaz",
                 json{{"deger", 2}, {"anahtar", 1}},
                 true,
                 rejected("invalid args `anahtar` for command `kasa_yaz`: invalid type: integer "
                          "`1`, expected a string"),
                 {}},
        SyncCase{"yaz_extra_members_ignored",
                 "kasa_yaz",
                 json{{"anahtar", "k"}, {"deger", "v"}, {"fazla", json::array({1, 2})}},
                 true,
                 resolved(nullptr),
                 {"kasa_yaz(k,v)"}},
        SyncCase{"unregistered_body_is_not_handled",
                 "kasa_sil",
                 json{{"anahtar", "k"}},
                 false,
                 std::nullopt,
                 {}},
        SyncCase{
            "davet_al_null", "davet_al", json::object(), true, resolved(nullptr), {"davet_al"}},
        SyncCase{"gpu_tercihi_boolean",
                 "gpu_tercihi",
                 json(nullptr),
                 true,
                 resolved(false),
                 {"gpu_tercihi"}},
        SyncCase{"ayarla_text_for_boolean",
                 "gpu_tercihi_ayarla",
                 json{{"acik", "true"}},
                 true,
                 rejected("invalid args `acik` for command `gpu_tercihi_ayarla`: invalid type: "
                          "string \"true\", expected a boolean"),
                 {}},
        SyncCase{"ayarla_missing",
                 "gpu_tercihi_ayarla",
                 json::object(),
                 true,
                 rejected(missing("acik", "gpu_tercihi_ayarla")),
                 {}},
        SyncCase{"ayarla",
                 "gpu_tercihi_ayarla",
                 json{{"acik", true}},
                 true,
                 resolved(nullptr),
                 {"gpu_tercihi_ayarla(true)"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Collects the answer of a call that may come from any thread.
struct AsyncAnswer {
  // Must be declared before the future, which is initialised from it. It can be set once only: a
  // second answer would make set_value throw.
  std::promise<webshell::Answer> promise;
  std::future<webshell::Answer> future = promise.get_future();
  // The callback keeps a pointer to this object, so the object must not move and must outlive the
  // request.
  webshell::Responder responder() {
    return webshell::Responder([this](webshell::Answer a) { promise.set_value(std::move(a)); });
  }
  // Call it once per object, because get() uses the future up. On a timeout it records a failure
  // and returns a rejection, so the test goes on instead of hanging.
  webshell::Answer wait() {
    if (future.wait_for(qm_test::patience()) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, json("no answer")};
    }
    return future.get();
  }
};

TEST(DispatchAsync, ConcurrentCallsAnswerIndependently) {
  // The first call's body waits until the second call has answered: were calls serialised,
  // neither would finish.
  auto [release_tx, release_rx] = base::Oneshot<bool>::make();
  auto shared_rx = std::make_shared<decltype(release_rx)>(std::move(release_rx));
  // Atomic because the two bodies may run at the same time. fetch_add returns the earlier value,
  // so exactly one body sees 0 and waits, and the other sees 1 and answers "ikinci".
  std::atomic<int> calls{0};
  app::CommandTable table;
  table.oyun_durumu = [&](webshell::AppHandle) -> app::AsyncAnswer {
    if (calls.fetch_add(1) == 0) {
      co_await shared_rx->receive();
      co_return json("birinci");
    }
    co_return json("ikinci");
  };

  AsyncAnswer first, second;
  webshell::Request a{"oyun_durumu", json(nullptr), "oyun", {}, first.responder()};
  webshell::Request b{"oyun_durumu", json(nullptr), "oyun", {}, second.responder()};
  ASSERT_TRUE(app::dispatch_command(table, a));
  ASSERT_TRUE(app::dispatch_command(table, b));

  // Whichever task started first waits; the other must answer meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  AsyncAnswer* done = nullptr;
  AsyncAnswer* waiting = nullptr;
  // Polls each future in turn for 5 ms until one is ready or the deadline passes. wait_for leaves
  // the value in place, so wait() can still fetch it afterwards.
  while (done == nullptr && std::chrono::steady_clock::now() < deadline) {
    if (first.future.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
      done = &first, waiting = &second;
    } else if (second.future.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
      done = &second, waiting = &first;
    }
  }
  ASSERT_NE(done, nullptr) << "neither call answered while the other waited";
  auto done_answer = done->wait();
  EXPECT_TRUE(done_answer.ok);
  EXPECT_EQ(done_answer.value, json("ikinci"));
  // Sent only after the other call's answer has been checked; released earlier, the waiting body
  // could finish first and the test would no longer prove that the calls overlap.
  std::move(release_tx).send(true);
  auto waiting_answer = waiting->wait();
  EXPECT_TRUE(waiting_answer.ok);
  EXPECT_EQ(waiting_answer.value, json("birinci"));
}

TEST(DispatchAsync, ArgumentsAreTakenInTheTaskAndErrorsReject) {
  app::CommandTable table;
  // A plain bool is enough: it is read after wait() has returned, and a body that ran would have
  // set it before its answer was delivered.
  bool body_ran = false;
  table.discord_durum = [&](json) -> app::AsyncAnswer {
    body_ran = true;
    co_return json(true);
  };
  // Puts pencere into its error so the answer shows what was passed. r3 has a null payload and the
  // window label "oyun", and the text ends in "oyun", so the value comes from the request's label
  // and not from its arguments.
  table.ekran_goruntusu = [&](webshell::AppHandle, std::string pencere) -> app::AsyncAnswer {
    co_return base::err("ekran alinamadi: " + pencere);
  };

  AsyncAnswer no_durum, no_window, window;
  webshell::Request r1{"discord_durum", json{{"baska", 1}}, "oyun", {}, no_durum.responder()};
  // The only request here without a window label. It is still taken, and the refusal arrives as an
  // answer with the fixed text.
  webshell::Request r2{"ekran_goruntusu", json(nullptr), std::nullopt, {}, no_window.responder()};
  webshell::Request r3{"ekran_goruntusu", json(nullptr), "oyun", {}, window.responder()};
  ASSERT_TRUE(app::dispatch_command(table, r1));
  ASSERT_TRUE(app::dispatch_command(table, r2));
  ASSERT_TRUE(app::dispatch_command(table, r3));

  auto a1 = no_durum.wait();
  EXPECT_FALSE(a1.ok);
  EXPECT_EQ(a1.value, json(missing("durum", "discord_durum")));
  EXPECT_FALSE(body_ran);
  auto a2 = no_window.wait();
  EXPECT_FALSE(a2.ok);
  EXPECT_EQ(a2.value, json(std::string(webshell::kNotAWindowText)));
  auto a3 = window.wait();
  EXPECT_FALSE(a3.ok);
  EXPECT_EQ(a3.value, json("ekran alinamadi: oyun"));
}

TEST(DispatchAsync, UnregisteredBodyIsNotHandled) {
  // The table stays empty while "oyun_indir" is a known name, so the false result comes from the
  // missing body and not from the name.
  app::CommandTable table;
  bool answered = false;
  webshell::Request request{
      "oyun_indir", json(nullptr), "oyun", {}, webshell::Responder([&](webshell::Answer) {
        answered = true;
      })};
  EXPECT_FALSE(app::dispatch_command(table, request));
  EXPECT_FALSE(answered);
}

}  // namespace
