// The manifest fetch against two local HTTPS servers, with manifests signed at test time by
// the minisign command.
#include "core/manifest/manifest_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "block_on.h"
#include "fault_port.h"
#include "minisign_signer.h"
#include "test_server.h"

namespace {

using qm_test::Rule;
using qm_test::TestServer;

// The path without the query: requests are looked up by it although each one carries "?t=...".
constexpr const char* kPath = "/guncelleme/surum.json";
// A fixed time, so that the full request URL quoted in error messages can be predicted.
constexpr std::uint64_t kTime = 1765000000;

// A manifest for version `name`; signed over the package text unless `imza` says otherwise.
nlohmann::json manifest(const std::string& name) {
  // Returned without imza, so a caller adds it or leaves the manifest unsigned. The hash is "ab12"
  // and 60 zeros, the 64 hex digits of a SHA-256.
  return {{"surum", name},
          {"sha256", "ab12" + std::string(60, '0')},
          {"boyut", 4096},
          {"adres", "/paket/" + name + ".zip"}};
}

// Rebuilds the signed text from the manifest's own fields. It has to match byte for byte what the
// fetch verifies, line breaks included; changing a field used here after signing makes the
// signature fail.
std::string package_text(const nlohmann::json& m) {
  // kabuk is absent: the two Android lines stay empty.
  return "quillmarrow-paket\n" + m["surum"].get<std::string>() + "\n" +
         m["sha256"].get<std::string>() + "\n" + std::to_string(m["boyut"].get<int>()) + "\n\n";
}

// The settings are taken by value because an awaitable starts only when it is awaited, and
// references could have ended by then. The copies still share the server base and the server
// memory through their pointers, so the test sees what the fetch changed there.
asio::awaitable<base::Result<core::FetchedManifest>> run_fetch(
    core::ManifestSettings settings, std::string ca_pem, std::uint64_t t,
    core::ClientSettings client_settings) {
  client_settings.extra_ca_pem = std::move(ca_pem);
  // A new client for each fetch, so limits changed between two fetches take effect. It lives in
  // this coroutine until the awaited fetch is over.
  auto client = core::make_download_client(std::move(client_settings));
  if (!client) co_return std::move(client).take_error();
  co_return co_await core::fetch_manifest(**client, settings, t);
}

// Two servers under one test authority, a signer whose public key the settings carry, and short
// time limits. Tests adjust settings_, client_ and the servers' rules first, then call fetch().
class ManifestFetchTest : public ::testing::Test {
 public:  // the case table below reaches the servers from lambdas
  ManifestFetchTest() {
    settings_.update_server = update_.base_url();
    settings_.api_server = api_.base_url();
    settings_.public_key = signer_.public_key();
    // A base and a memory of its own for each test, so that what one test leaves behind cannot
    // change the order in which another asks the servers.
    settings_.server_base = std::make_shared<core::ServerBase>(update_.base_url());
    settings_.server_memory = std::make_shared<core::ServerMemory>();
    // The two limits are apart on purpose: a silent server runs into the 500 ms, while one that
    // keeps sending slowly can only be ended by the 1500 ms. The error texts below quote both
    // numbers.
    client_.stall_timeout = std::chrono::milliseconds(500);
    client_.document_deadline = std::chrono::milliseconds(1500);
  }

  // Signs the text of the fields first and adds imza afterwards, as the signature is not part of
  // what it covers.
  void serve_signed(const TestServer& server, const std::string& name) const {
    nlohmann::json m = manifest(name);
    m["imza"] = signer_.sign(package_text(m));
    server.put_file("guncelleme/surum.json", m.dump());
  }

  base::Result<core::FetchedManifest> fetch(std::uint64_t t = kTime) const {
    return qm_test::block_on(run_fetch(settings_, ca_->ca_pem(), t, client_));
  }

  // Matches only fetches made with the default time.
  std::string manifest_url(const TestServer& server) const {
    return server.base_url() + kPath + "?t=" + std::to_string(kTime);
  }

  // Declared before the servers because members are built in declaration order and both servers
  // take it. Sharing it lets one certificate make the client accept both.
  std::shared_ptr<const qm_test::TestCa> ca_ = std::make_shared<const qm_test::TestCa>();
  TestServer update_{ca_}, api_{ca_};
  qm_test::MinisignSigner signer_;
  core::ManifestSettings settings_;
  core::ClientSettings client_;
};

TEST_F(ManifestFetchTest, UpdateServerAnswersFirstWithOneNoCacheRequest) {
  serve_signed(update_, "1.4.0");
  // A different version on the second server, so the result shows which of the two answered.
  serve_signed(api_, "9.9.9");

  auto fetched = fetch();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->surum.surum, "1.4.0");
  EXPECT_EQ(fetched->surum.boyut, 4096u);
  EXPECT_EQ(fetched->base, update_.base_url());
  EXPECT_EQ(core::get_server_base(settings_), update_.base_url());

  auto asked = update_.requests(kPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "t=" + std::to_string(kTime));
  EXPECT_EQ(asked[0].headers["Cache-Control"], "no-cache");
  EXPECT_TRUE(api_.requests().empty());  // the remaining server is not asked
}

TEST_F(ManifestFetchTest, UnreachableUpdateServerFallsBackToTheApiServer) {
  settings_.update_server = qm_test::unreachable_base_url();
  // The remembered base starts at the unreachable address too, so the last check shows that the
  // successful answer moved it.
  settings_.server_base = std::make_shared<core::ServerBase>(settings_.update_server);
  serve_signed(api_, "1.4.0");

  auto fetched = fetch();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->surum.surum, "1.4.0");
  EXPECT_EQ(fetched->base, api_.base_url());
  EXPECT_EQ(core::get_server_base(settings_), api_.base_url());
}

TEST_F(ManifestFetchTest, SilentUpdateServerFallsBackToTheApiServer) {
  // The connection succeeds but no answer follows, so the fetch goes on to the API server only
  // once one of the client's time limits ends the wait.
  update_.set_rules({{.path = kPath, .hang = true}});
  serve_signed(api_, "1.4.0");

  auto fetched = fetch();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->base, api_.base_url());
  EXPECT_EQ(core::get_server_base(settings_), api_.base_url());
}

TEST_F(ManifestFetchTest, BadSignatureOnTheUpdateServerFallsBackToTheApiServer) {
  nlohmann::json forged = manifest("1.4.0");
  forged["imza"] = signer_.sign(package_text(forged));
  // The manifest stays well-formed with all its fields; only the signature check can turn it down.
  forged["boyut"] = 4097;  // changed after signing
  update_.put_file("guncelleme/surum.json", forged.dump());
  serve_signed(api_, "1.4.0");

  auto fetched = fetch();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->base, api_.base_url());
  // The size comes from the API server's manifest and not from the altered one.
  EXPECT_EQ(fetched->surum.boyut, 4096u);
  // One request each: a bad signature is not retried on the same server.
  EXPECT_EQ(update_.requests(kPath).size(), 1u);
  EXPECT_EQ(api_.requests(kPath).size(), 1u);
}

// The update server fails in one way, the API server with 503: the error holds both lines,
// the update server's first, and the remembered base stays where it was.
TEST_F(ManifestFetchTest, BothFailingGiveTwoLinesAndLeaveTheBaseUnchanged) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument, so the table's lambdas need no captures.
    std::function<void(ManifestFetchTest&)> break_update;
    // An '@' stands for the manifest URL, which depends on the running server and is filled in by
    // the loop.
    std::string message;  // the update server's message; a trailing '*' matches any rest
  };
  // The wording tells the stages apart: "surum alinamadi" when no usable answer came, "surum
  // cozulemedi" when the body could not be read or decoded, and a "paket" message when the
  // manifest was read but its signature is absent or does not verify.
  const std::vector<Case> cases = {
      {"no imza",
       [](ManifestFetchTest& t) {
         t.update_.put_file("guncelleme/surum.json", manifest("1").dump());
       },
       "paket imzasiz"},
      {"signed by another key",
       [](ManifestFetchTest& t) {
         // A well-formed signature over the right text, but made with a key other than the one in
         // the settings.
         qm_test::MinisignSigner other;
         nlohmann::json m = manifest("1");
         m["imza"] = other.sign(package_text(m));
         t.update_.put_file("guncelleme/surum.json", m.dump());
       },
       "paket imzasi dogrulanamadi"},
      {"imza not base64",
       [](ManifestFetchTest& t) {
         nlohmann::json m = manifest("1");
         m["imza"] = "%%% not base64 %%%";
         t.update_.put_file("guncelleme/surum.json", m.dump());
       },
       "paket imzasi dogrulanamadi"},
      {"empty body",
       [](ManifestFetchTest& t) {
         t.update_.set_rules({{.path = kPath, .status = 200, .body = ""}});
       },
       "surum cozulemedi: error decoding response body for url (@)"},
      {"required field missing",
       [](ManifestFetchTest& t) {
         nlohmann::json m = manifest("1");
         m.erase("adres");
         t.update_.put_file("guncelleme/surum.json", m.dump());
       },
       "surum cozulemedi: error decoding response body for url (@)"},
      {"304", [](ManifestFetchTest& t) { t.update_.set_rules({{.path = kPath, .status = 304}}); },
       "surum alinamadi: HTTP 304 Not Modified"},
      {"404 (no manifest)", [](ManifestFetchTest&) {}, "surum alinamadi: HTTP 404 Not Found"},
      {"599", [](ManifestFetchTest& t) { t.update_.set_rules({{.path = kPath, .status = 599}}); },
       "surum alinamadi: HTTP 599 <unknown status code>"},
      {"body broken off",
       [](ManifestFetchTest& t) {
         t.serve_signed(t.update_, "1");
         t.update_.set_rules({{.path = kPath, .drop_after = 10}});
       },
       "surum cozulemedi: error reading response body*"},
      {"no answer",
       [](ManifestFetchTest& t) { t.update_.set_rules({{.path = kPath, .hang = true}}); },
       "surum alinamadi: error sending request for url (@): no data for 500 ms"},
      // Never silent for the stall limit: the deadline ends it.
      {"body sent a byte at a time",
       [](ManifestFetchTest& t) {
         t.serve_signed(t.update_, "1");
         // A byte every 50 ms stays far below the 500 ms of silence. By 1500 ms about 30 bytes
         // have arrived, fewer than the 64 of the hash alone, so the manifest cannot be complete
         // in time.
         t.update_.set_rules({{.path = kPath, .trickle_body_ms = 50}});
       },
       "surum cozulemedi: error reading response body for url (@): not complete within 1500 ms"},
      {"silent within the body",
       [](ManifestFetchTest& t) {
         t.serve_signed(t.update_, "1");
         // The answer has begun before the silence, so the message speaks of reading the body,
         // unlike the case without an answer, which fails at sending the request.
         t.update_.set_rules({{.path = kPath, .stall_after = 10}});
       },
       "surum cozulemedi: error reading response body for url (@): no data for 500 ms"},
      // Would never end, nor stop growing, if the fetch read on.
      {"endless body",
       [](ManifestFetchTest& t) { t.update_.set_rules({{.path = kPath, .endless = true}}); },
       "surum cozulemedi: error reading response body for url (@): the answer is longer than "
       "the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules and file of the previous case go first, since break_update adds only what its own case
    // needs.
    update_.clear_rules();
    std::error_code ignored;
    // The 404 case does nothing itself and relies on this removal. The error code overload keeps a
    // failed removal from throwing.
    std::filesystem::remove(update_.root() / "guncelleme" / "surum.json", ignored);
    c.break_update(*this);
    api_.set_rules({{.path = kPath, .status = 503}});
    // Starting from the API server's address makes the check at the end meaningful: a fetch that
    // set the base back to the update server on failure would be noticed.
    settings_.server_base->set(api_.base_url());  // left by an earlier run
    // A fresh memory, as a failure remembered from the previous case could change the order in
    // which the servers are asked.
    settings_.server_memory = std::make_shared<core::ServerMemory>();

    auto fetched = fetch();
    ASSERT_FALSE(fetched.ok());
    std::string update_message = c.message;
    if (auto at = update_message.find('@'); at != std::string::npos) {
      update_message.replace(at, 1, manifest_url(update_));
    }
    const std::string api_line =
        api_.base_url() + ": surum alinamadi: HTTP 503 Service Unavailable";
    if (update_message.back() == '*') {
      update_message.pop_back();
      // rfind with position 0 looks only at the start of the text, so this is a prefix check; the
      // end is checked on its own below.
      EXPECT_EQ(fetched.error().rfind(update_.base_url() + ": " + update_message, 0), 0u)
          << fetched.error();
      EXPECT_TRUE(fetched.error().ends_with(" | " + api_line)) << fetched.error();
    } else {
      EXPECT_EQ(fetched.error(), update_.base_url() + ": " + update_message + " | " + api_line);
    }
    EXPECT_EQ(core::get_server_base(settings_), api_.base_url());
  }
}

// A server that keeps silent, drops connection attempts or never completes the handshake is
// left for the API server at the answer limit, well before the connect and stall limits (30 s
// here); the next fetch asks the API server first and does not wait on the failed one again.
// Its failure line, when both fail, still comes first.
TEST_F(ManifestFetchTest, FailedUpdateServerIsLeftSoonAndAskedLastAfterwards) {
  // The only short limit in the first two fetches of each case, so a quick change of server can
  // come from nothing else.
  client_.answer_timeout = std::chrono::milliseconds(300);
  // Stays in place for all cases; the 503 rule further down hides it only for the fetch in which
  // both fail.
  serve_signed(api_, "1.4.0");
  qm_test::FaultPort dropping(qm_test::FaultPort::Kind::dropping);
  qm_test::FaultPort silent(qm_test::FaultPort::Kind::silent);
  // The counters report totals so far. The one for the silent port adds each take_arrived result
  // to its own sum to match the request count of the test server; the dropping port has no
  // counter, and its count checks are skipped.
  const struct {
    const char* name;
    std::string base;
    std::function<int()> asked;  // how often the failed server was asked so far; none: unknown
  } cases[] = {
      {"silent after the handshake", update_.base_url(),
       [&] { return static_cast<int>(update_.requests(kPath).size()); }},
      {"never completes the handshake", silent.base_url(),
       [&, total = 0]() mutable { return total += silent.take_arrived(); }},
      {"drops connection attempts", dropping.base_url(), nullptr},
  };
  update_.set_rules({{.path = kPath, .hang = true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.update_server = c.base;
    // Each case starts without a remembered failure, so its server is asked first once more.
    settings_.server_memory = std::make_shared<core::ServerMemory>();
    // Set anew for every case because the end of the loop shortens both to one second.
    client_.connect_timeout = client_.stall_timeout = std::chrono::seconds(30);

    const auto started = std::chrono::steady_clock::now();
    auto first = fetch();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->base, api_.base_url());
    // Far above the 300 ms limit to allow for a slow machine, yet well below the 30 s that the
    // other limits would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(settings_.server_memory->failed_lately(c.base));
    if (c.asked) {
      EXPECT_EQ(c.asked(), 1);
    }

    // Uses the same server memory as the first fetch. The API server answers at once, so the count
    // of the failed server has to stay at 1.
    auto second = fetch();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->base, api_.base_url());
    if (c.asked) {
      EXPECT_EQ(c.asked(), 1) << "the failed server was asked again";
    }

    // Both fail: the failed server is asked last, without the answer limit (its own limits
    // are shortened here), and its line still comes first.
    client_.connect_timeout = client_.stall_timeout = std::chrono::seconds(1);
    api_.set_rules({{.path = kPath, .status = 503}});
    auto both = fetch();
    // Brings the signed manifest back for the first fetch of the next case.
    api_.clear_rules();
    ASSERT_FALSE(both.ok());
    // Only the start of the line is compared, so the detail that follows may differ from one kind
    // of failure to another.
    EXPECT_EQ(both.error().rfind(c.base + ": surum alinamadi: error sending request", 0), 0u)
        << both.error();
    EXPECT_TRUE(both.error().ends_with(" | " + api_.base_url() +
                                       ": surum alinamadi: HTTP 503 Service Unavailable"))
        << both.error();
  }
}

TEST_F(ManifestFetchTest, UnreachableServersNameTheClientFailure) {
  settings_.update_server = qm_test::unreachable_base_url();
  settings_.api_server = qm_test::unreachable_base_url();
  auto fetched = fetch();
  ASSERT_FALSE(fetched.ok());
  const std::string& text = fetched.error();
  const std::string first = settings_.update_server + ": surum alinamadi: error sending request";
  const std::string second =
      " | " + settings_.api_server + ": surum alinamadi: error sending request";
  EXPECT_EQ(text.rfind(first, 0), 0u) << text;
  EXPECT_NE(text.find(second), std::string::npos) << text;
  // The base still holds the address set in the constructor: the test changed only the two server
  // settings, and a failed fetch does not touch it.
  EXPECT_EQ(core::get_server_base(settings_), update_.base_url());
}

TEST_F(ManifestFetchTest, BothRequestsOfARunCarryTheSameTime) {
  update_.set_rules({{.path = kPath, .status = 500}});
  serve_signed(api_, "2.0.0");
  // 42 instead of the default shows that the query carries the caller's time. The API server
  // succeeds both times, so the second request at the update server also shows that an answered
  // 500 does not move that server to the end of the order.
  ASSERT_TRUE(fetch(42).ok());
  ASSERT_TRUE(fetch(42).ok());
  auto asked_update = update_.requests(kPath);
  auto asked_api = api_.requests(kPath);
  ASSERT_EQ(asked_update.size(), 2u);
  ASSERT_EQ(asked_api.size(), 2u);
  for (const auto& r : asked_update) EXPECT_EQ(r.query, "t=42");
  for (const auto& r : asked_api) EXPECT_EQ(r.query, "t=42");
}

TEST_F(ManifestFetchTest, ProcessWideBaseStartsAtTheUpdateServerAndFollowsSuccess) {
  // Without an object in the settings the process-wide base is used. The other tests set their
  // own, so the check below still finds its starting value, the update server of these settings.
  settings_.server_base = nullptr;  // the program's own, shared by every command
  EXPECT_EQ(core::get_server_base(settings_), update_.base_url());
  update_.set_rules({{.path = kPath, .status = 502}});
  serve_signed(api_, "3.0.0");
  ASSERT_TRUE(fetch().ok());
  EXPECT_EQ(core::get_server_base(settings_), api_.base_url());
}

}  // namespace
