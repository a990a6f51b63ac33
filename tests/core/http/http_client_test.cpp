// The client against the local HTTPS test server.
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/http/trust_store.h"
#include "support/block_on.h"
#include "support/fault_port.h"
#include "support/patience.h"
#include "support/test_server.h"

namespace core {
namespace {

using qm_test::Rule;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Bytes whose every position is recognisable, so a lost or repeated piece shows.
std::string sample(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return content;
}

// Keeps what the client hands it, in order; can hold the transfer or stop it.
class RecordingSink : public BodySink {
 public:
  SinkStep on_head(const ResponseHead& head) override {
    std::lock_guard lock(mutex_);
    calls_ += "head;";
    status_ = head.status;
    if (!body_.empty()) calls_ += "head-after-body;";
    return SinkStep::proceed();
  }
  SinkStep on_body(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    body_.append(bytes);
    ++pieces_;
    SinkStep step;
    if (hold_first_ && pieces_ == 1) step.hold = *hold_first_;
    if (stop_after_ && body_.size() >= *stop_after_) step.stop = true;
    return step;
  }
  void on_hold_end() override {
    std::lock_guard lock(mutex_);
    calls_ += "hold-end;";
  }

  std::optional<std::chrono::nanoseconds> hold_first_;
  std::optional<std::size_t> stop_after_;

  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::size_t pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  std::string calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  long status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

 private:
  mutable std::mutex mutex_;
  std::string body_;
  std::size_t pieces_ = 0;
  std::string calls_;
  long status_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.put_file("paket.zip", file_); }

  ClientSettings settings(bool trust_server = true) const {
    ClientSettings s;
    if (trust_server) s.extra_ca_pem = server_.ca_pem();
    s.stall_timeout = stall_;
    s.floor_bytes_per_second = floor_;
    s.floor_window = floor_window_;
    return s;
  }

  std::shared_ptr<HttpClient> client(bool trust_server = true) const {
    auto made = make_download_client(settings(trust_server));
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : nullptr;
  }

  BodyAnswer fetch_body(std::string url, std::vector<Header> headers = {},
                        std::uint64_t cap = 1 << 30, bool trust_server = true) const {
    return qm_test::block_on([](std::shared_ptr<HttpClient> c, std::string u, std::vector<Header> h,
                                std::uint64_t limit) -> asio::awaitable<BodyAnswer> {
      Request request(std::move(u), std::move(h), limit);
      co_return co_await c->fetch_body(std::move(request));
    }(client(trust_server), std::move(url), std::move(headers), cap));
  }

  BodyAnswer fetch_request(Request request) const {
    return qm_test::block_on(
        [](std::shared_ptr<HttpClient> c, Request r) -> asio::awaitable<BodyAnswer> {
          co_return co_await c->fetch_body(std::move(r));
        }(client(), std::move(request)));
  }

  TransferOutcome fetch(std::string url, std::shared_ptr<BodySink> sink) const {
    return qm_test::block_on([](std::shared_ptr<HttpClient> c, std::string u,
                                std::shared_ptr<BodySink> s) -> asio::awaitable<TransferOutcome> {
      Request request(std::move(u));
      co_return co_await c->fetch(std::move(request), std::move(s));
    }(client(), std::move(url), std::move(sink)));
  }

  std::string url(const std::string& path = "/paket.zip") const {
    return server_.base_url() + path;
  }

  qm_test::TestServer server_;
  const std::string file_ = sample(300000);
  // Long enough that a loaded machine never trips them; the tests of the limits shorten them.
  milliseconds stall_{10000};
  std::uint64_t floor_ = 1024;
  milliseconds floor_window_{60000};
};

TEST_F(HttpClientTest, SendsItsHeadersAndReadsTheWholeBody) {
  auto whole = fetch_body(url());
  ASSERT_FALSE(whole.outcome.failed()) << whole.outcome.error;
  EXPECT_EQ(whole.outcome.head->status, 200);
  EXPECT_EQ(whole.outcome.head->content_length, file_.size());
  EXPECT_TRUE(whole.body == file_);

  auto slice = fetch_body(url(), {{"Range", "bytes=1000-250999"}, {"Cache-Control", "no-cache"}});
  ASSERT_FALSE(slice.outcome.failed()) << slice.outcome.error;
  EXPECT_EQ(slice.outcome.head->status, 206);
  EXPECT_EQ(slice.outcome.head->header("content-range"), "bytes 1000-250999/300000");
  EXPECT_TRUE(slice.body == file_.substr(1000, 250000));
  const auto logged = server_.requests("/paket.zip");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].range, "bytes=1000-250999");
  EXPECT_EQ(logged[1].headers.at("Cache-Control"), "no-cache");
}

TEST_F(HttpClientTest, ErrorStatusArrivesAsAStatusAndItsBodyIsNotRead) {
  server_.set_rules({Rule{.path = "/paket.zip", .status = 503}});
  auto answer = fetch_body(url());
  ASSERT_TRUE(answer.outcome.head.has_value()) << answer.outcome.error;
  EXPECT_EQ(answer.outcome.head->status, 503);
  EXPECT_FALSE(answer.outcome.failed()) << answer.outcome.error;
  EXPECT_EQ(answer.body, "");
}

TEST_F(HttpClientTest, SinkGetsTheHeadFirstThenEveryByteInOrder) {
  auto sink = std::make_shared<RecordingSink>();
  auto outcome = fetch(url(), sink);
  ASSERT_FALSE(outcome.failed()) << outcome.error;
  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(sink->calls(), "head;");
  EXPECT_EQ(sink->status(), 200);
  EXPECT_TRUE(sink->body() == file_);
}

TEST_F(HttpClientTest, SinkThatStopsEndsTheTransferWithoutAnError) {
  auto sink = std::make_shared<RecordingSink>();
  sink->stop_after_ = 1;
  auto outcome = fetch(url(), sink);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.failed()) << outcome.error;
  EXPECT_EQ(sink->pieces(), 1u);
  EXPECT_LT(sink->body().size(), file_.size());
}

TEST_F(HttpClientTest, ServerOutsideTheTrustedRootsIsASendError) {
  auto answer = fetch_body(url(), {}, 1 << 30, /*trust_server=*/false);
  EXPECT_FALSE(answer.outcome.head.has_value());
  EXPECT_EQ(answer.outcome.error.rfind("error sending request for url (" + url() + "): ", 0), 0u)
      << answer.outcome.error;
}

TEST_F(HttpClientTest, BodyBrokenOffIsABodyErrorNamingTheUrl) {
  server_.set_rules({Rule{.path = "/paket.zip", .drop_after = 70000}});
  auto answer = fetch_body(url());
  ASSERT_TRUE(answer.outcome.head.has_value());
  EXPECT_EQ(answer.outcome.error.rfind("error reading response body for url (" + url() + "): ", 0),
            0u)
      << answer.outcome.error;
  EXPECT_EQ(answer.body, "");
}

// A server that goes silent ends the transfer after the stall limit, whether it is silent
// before its answer or in the middle of the body.
TEST_F(HttpClientTest, SilentServerEndsTheTransferAfterTheStallLimit) {
  stall_ = milliseconds(500);
  const struct {
    const char* name;
    Rule rule;
    bool head;
    std::string error;
  } cases[] = {
      {"no answer", Rule{.path = "/paket.zip", .hang = true}, false,
       "error sending request for url (" + url() + "): no data for 500 ms"},
      {"silent after 1000 body bytes", Rule{.path = "/paket.zip", .stall_after = 1000}, true,
       "error reading response body for url (" + url() + "): no data for 500 ms"},
      // The limit counts what libcurl hands over, whole header lines and body bytes: a header
      // line that takes longer than the limit to arrive is cut although its bytes come.
      {"a header line slower than the limit", Rule{.path = "/paket.zip", .trickle_ms = 100}, false,
       "error sending request for url (" + url() + "): no data for 500 ms"},
  };
  for (const auto& c : cases) {
    server_.set_rules({c.rule});
    const auto started = Clock::now();
    auto answer = fetch_body(url());
    EXPECT_EQ(answer.outcome.head.has_value(), c.head) << c.name;
    EXPECT_EQ(answer.outcome.error, c.error) << c.name;
    EXPECT_GE(Clock::now() - started, stall_) << c.name;
  }
}

TEST_F(HttpClientTest, SlowButMovingBodyIsNotCut) {
  // 16 pieces 100 ms apart: 1.6 s in all, beyond the 1 s stall limit, and each gap far enough
  // inside it that a busy machine's late piece is no stall either.
  stall_ = milliseconds(1000);
  server_.put_file("slow", file_.substr(0, 16 * 1024));
  server_.set_rules({Rule{.path = "/slow", .piece_delay_ms = 100}});
  auto answer = fetch_body(url("/slow"));
  ASSERT_FALSE(answer.outcome.failed()) << answer.outcome.error;
  EXPECT_TRUE(answer.body == file_.substr(0, 16 * 1024));
}

TEST_F(HttpClientTest, HoldAskedByTheSinkIsNotAStallAndDelaysTheEnd) {
  // Held twice as long as the stall limit, and as the window of the speed floor, after the
  // first piece: a floor that counted the hold would find nothing in the window it spans.
  stall_ = milliseconds(500);
  floor_ = 100;
  floor_window_ = milliseconds(500);
  auto sink = std::make_shared<RecordingSink>();
  sink->hold_first_ = 2 * stall_;
  const auto started = Clock::now();
  auto outcome = fetch(url(), sink);
  ASSERT_FALSE(outcome.failed()) << outcome.error;
  EXPECT_TRUE(sink->body() == file_);
  EXPECT_EQ(sink->calls(), "head;hold-end;");
  EXPECT_GE(Clock::now() - started, 2 * stall_);
}

// A request that must be answered soon leaves a server that keeps silent, drops connection
// attempts or never completes the handshake at that limit, long before the connect limit
// (15 s) or the stall limit (10 s here); a server that answers in time is not cut.
TEST_F(HttpClientTest, AnswerLimitEndsTheWaitForASilentOrUnreachableServer) {
  qm_test::FaultPort dropping(qm_test::FaultPort::Kind::dropping);
  qm_test::FaultPort silent(qm_test::FaultPort::Kind::silent);
  server_.set_rules({Rule{.path = "/hang", .hang = true}});
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"answers nothing after the handshake", url("/hang")},
      {"drops connection attempts", dropping.base_url() + "/paket.zip"},
      {"never completes the handshake", silent.base_url() + "/paket.zip"},
  };
  for (const auto& c : cases) {
    Request request(c.url, {}, 1 << 20);
    request.answer_within = milliseconds(300);
    const auto started = Clock::now();
    auto answer = fetch_request(std::move(request));
    EXPECT_FALSE(answer.outcome.head.has_value()) << c.name;
    EXPECT_EQ(answer.outcome.error,
              "error sending request for url (" + c.url + "): no answer within 300 ms")
        << c.name;
    EXPECT_GE(Clock::now() - started, milliseconds(300)) << c.name;
  }
  EXPECT_EQ(silent.take_arrived(), 1);

  Request in_time(url(), {}, 1 << 20);
  in_time.answer_within = milliseconds(5000);
  auto answer = fetch_request(std::move(in_time));
  ASSERT_FALSE(answer.outcome.failed()) << answer.outcome.error;
  EXPECT_TRUE(answer.body == file_);
}

// A server that sends a byte every 50 ms is never silent for the stall limit; the deadline
// ends the transfer whether its head or its body crawls.
TEST_F(HttpClientTest, DeadlineEndsATrickleThatNeverStalls) {
  const struct {
    const char* name;
    Rule rule;
    std::string error;
  } cases[] = {
      {"head and body crawl", Rule{.path = "/paket.zip", .trickle_ms = 50},
       "error sending request for url (" + url() + "): not complete within 800 ms"},
      {"the body crawls", Rule{.path = "/paket.zip", .trickle_body_ms = 50},
       "error reading response body for url (" + url() + "): not complete within 800 ms"},
  };
  for (const auto& c : cases) {
    server_.set_rules({c.rule});
    Request request(url(), {}, 1 << 20);
    request.deadline = milliseconds(800);
    const auto started = Clock::now();
    auto answer = fetch_request(std::move(request));
    EXPECT_EQ(answer.outcome.error, c.error) << c.name;
    EXPECT_EQ(answer.body, "") << c.name;
    EXPECT_GE(Clock::now() - started, milliseconds(800)) << c.name;
  }
}

// Under the floor (here 2048 bytes/s over 500 ms) a transfer that never stalls ends; above
// it, however slowly, it goes on to its end.
TEST_F(HttpClientTest, SpeedFloorEndsACrawlButNotASlowMovingBody) {
  floor_ = 2048;
  floor_window_ = milliseconds(500);
  server_.put_file("slow", file_.substr(0, 8 * 1024));
  const struct {
    const char* name;
    Rule rule;
    std::string error;  // empty: the whole body arrives
  } cases[] = {
      {"the body at 20 bytes/s", Rule{.path = "/slow", .trickle_body_ms = 50},
       "error reading response body for url (" + url("/slow") +
           "): less than 2048 bytes/s over 500 ms"},
      {"head and body at 20 bytes/s", Rule{.path = "/slow", .trickle_ms = 50},
       "error sending request for url (" + url("/slow") + "): less than 2048 bytes/s over 500 ms"},
      {"1 KiB every 150 ms", Rule{.path = "/slow", .piece_delay_ms = 150}, ""},
  };
  for (const auto& c : cases) {
    server_.set_rules({c.rule});
    auto answer = fetch_request(Request(url("/slow"), {}, 1 << 20));
    EXPECT_EQ(answer.outcome.error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(answer.body == file_.substr(0, 8 * 1024)) << c.name;
    }
  }
}

TEST_F(HttpClientTest, BodyOverItsCapIsRefusedWithoutBeingHeldWhole) {
  const struct {
    const char* name;
    Rule rule;
    std::string cause;
  } cases[] = {
      {"announced length", Rule{.path = "/paket.zip"},
       "the answer announces 300000 bytes, more than the limit of 65536"},
      // Would never end if the client kept reading.
      {"endless chunked body", Rule{.path = "/paket.zip", .endless = true},
       "the answer is longer than the limit of 65536 bytes"},
  };
  for (const auto& c : cases) {
    server_.set_rules({c.rule});
    auto answer = fetch_body(url(), {}, 65536);
    EXPECT_TRUE(answer.outcome.over_cap) << c.name;
    EXPECT_EQ(answer.outcome.error,
              "error reading response body for url (" + url() + "): " + c.cause)
        << c.name;
    EXPECT_EQ(answer.body, "") << c.name;
  }
}

TEST_F(HttpClientTest, RedirectIsFollowedOnlyOverHttps) {
  server_.put_file("new.zip", "moved");
  server_.set_rules(
      {Rule{.path = "/to-https", .status = 302, .headers = {{"Location", "/new.zip"}}},
       Rule{.path = "/to-http",
            .status = 302,
            .headers = {{"Location",
                         "http://127.0.0.1:" + std::to_string(server_.port()) + "/new.zip"}}},
       // Header names are matched by ASCII rules: in the Turkish locale "LOCATION" is still it.
       Rule{.path = "/to-http-shouting",
            .status = 302,
            .headers = {
                {"LOCATION", "http://127.0.0.1:" + std::to_string(server_.port()) + "/new.zip"}}}});

  auto followed = fetch_body(url("/to-https"));
  ASSERT_FALSE(followed.outcome.failed()) << followed.outcome.error;
  EXPECT_EQ(followed.body, "moved");

  for (const char* path : {"/to-http", "/to-http-shouting"}) {
    auto refused = fetch_body(url(path));
    EXPECT_FALSE(refused.outcome.head.has_value()) << path;
    EXPECT_EQ(refused.outcome.error,
              "error sending request for url (" + url(path) +
                  "): redirect to http://127.0.0.1:" + std::to_string(server_.port()) +
                  "/new.zip refused: only https is followed (plain http only between loopback "
                  "addresses)");
  }
  EXPECT_TRUE(server_.requests("/new.zip").size() == 1u);  // only the https one
}

// Whichever file holds the roots, the client trusts them; without them it trusts nothing.
TEST_F(HttpClientTest, RootsComeFromTheSystemFileAndTheExtraPem) {
  const struct {
    const char* name;
    bool ca_as_system_file;
    bool ca_as_extra;
    bool trusted;
  } cases[] = {
      {"test CA as the system file", true, false, true},
      {"test CA as extra PEM", false, true, true},
      {"test CA nowhere", false, false, false},
  };
  for (const auto& c : cases) {
    ClientSettings s;
    if (c.ca_as_system_file) s.system_ca_file = server_.ca().ca_pem_path();
    if (c.ca_as_extra) s.extra_ca_pem = server_.ca_pem();
    auto made = make_download_client(s);
    ASSERT_TRUE(made.ok()) << made.error();
    auto answer = qm_test::block_on(
        [](std::shared_ptr<HttpClient> client, std::string u) -> asio::awaitable<BodyAnswer> {
          Request request(std::move(u), {}, 1 << 20);
          co_return co_await client->fetch_body(std::move(request));
        }(*made, url()));
    EXPECT_EQ(!answer.outcome.failed(), c.trusted) << c.name << ": " << answer.outcome.error;
  }
}

TEST(TrustStore, OneStoreServesEveryClientOfTheSameRoots) {
  qm_test::TestCa ca;
  auto first = trust_store("/etc/ssl/certs/ca-certificates.crt", ca.ca_pem());
  auto again = trust_store("/etc/ssl/certs/ca-certificates.crt", ca.ca_pem());
  auto other = trust_store("/etc/ssl/certs/ca-certificates.crt", "");
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), other->get());
}

// A task that is cancelled in the middle of a body: its sink hears nothing more, and the
// client goes on serving other requests.
TEST_F(HttpClientTest, CancelledTransferCallsItsSinkNoMore) {
  server_.set_rules({Rule{.path = "/paket.zip", .piece_delay_ms = 20}});
  auto shared = client();
  auto sink = std::make_shared<RecordingSink>();
  auto ended = qm_test::block_on(
      [](std::shared_ptr<HttpClient> c, std::string u,
         std::shared_ptr<RecordingSink> s) -> asio::awaitable<base::Result<std::vector<int>>> {
        std::vector<asio::awaitable<base::Result<int>>> jobs;
        jobs.push_back([](std::shared_ptr<HttpClient> c, std::string u,
                          std::shared_ptr<RecordingSink> s) -> asio::awaitable<base::Result<int>> {
          Request request(std::move(u));
          co_await c->fetch(std::move(request), s);
          co_return 1;
        }(c, u, s));
        // Fails once the body has begun to arrive, so the transfer is cut in its middle
        // however long it took to start (its 300 pieces take some 6 s to send).
        // The test's own handle keeps the sink alive; the count of the client's handles below
        // leaves this one out.
        jobs.push_back([](const RecordingSink* s) -> asio::awaitable<base::Result<int>> {
          const auto until = std::chrono::steady_clock::now() + qm_test::patience();
          while (s->pieces() == 0 && std::chrono::steady_clock::now() < until) {
            co_await base::sleep_for(milliseconds(5));
          }
          co_return base::err("enough");
        }(s.get()));
        co_return co_await base::run_bounded(std::move(jobs), 2);
      }(shared, url(), sink));
  ASSERT_FALSE(ended.ok());
  const std::size_t pieces = sink->pieces();
  EXPECT_GT(pieces, 0u);
  EXPECT_LT(sink->body().size(), file_.size());
  // Once the client has let the sink go, nothing can call it any more: wait for that, then
  // look whether it was called after the cancellation.
  const auto until = std::chrono::steady_clock::now() + qm_test::patience();
  while (sink.use_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(sink.use_count(), 1) << "the client still holds the cancelled transfer's sink";
  EXPECT_EQ(sink->pieces(), pieces);

  server_.clear_rules();
  auto after = qm_test::block_on(
      [](std::shared_ptr<HttpClient> c, std::string u) -> asio::awaitable<BodyAnswer> {
        Request request(std::move(u), {}, 1 << 20);
        co_return co_await c->fetch_body(std::move(request));
      }(shared, url()));
  ASSERT_FALSE(after.outcome.failed()) << after.outcome.error;
  EXPECT_TRUE(after.body == file_);
}

// Each client drives its transfers on a thread of its own: more silent transfers than the
// blocking pool has threads (16) leave it free, and work given to it runs at once.
TEST_F(HttpClientTest, WaitingTransfersLeaveTheBlockingPoolFree) {
  constexpr std::size_t kTransfers = 20;
  stall_ = std::chrono::minutes(10);  // none of them ends by itself while the test runs
  server_.set_rules({Rule{.path = "/paket.zip", .hang = true}});
  struct Seen {
    std::size_t asked = 0;               // requests the server had when the work was given
    std::optional<milliseconds> waited;  // how long that work waited for a thread
  };
  auto seen = std::make_shared<Seen>();
  std::vector<asio::awaitable<base::Result<int>>> jobs;
  for (std::size_t i = 0; i < kTransfers; ++i) {
    jobs.push_back(
        [](std::shared_ptr<HttpClient> c, std::string u) -> asio::awaitable<base::Result<int>> {
          Request request(std::move(u), {}, 1 << 20);
          co_await c->fetch_body(std::move(request));
          co_return base::err("a silent transfer ended");
        }(client(), url()));
  }
  jobs.push_back([](const qm_test::TestServer* server, std::shared_ptr<Seen> seen,
                    std::size_t expected) -> asio::awaitable<base::Result<int>> {
    // Every transfer is under way once the server has its request.
    for (auto until = Clock::now() + qm_test::patience();
         server->requests("/paket.zip").size() < expected && Clock::now() < until;) {
      co_await base::sleep_for(milliseconds(20));
    }
    seen->asked = server->requests("/paket.zip").size();
    const auto given = Clock::now();
    auto work = [given] { return std::chrono::duration_cast<milliseconds>(Clock::now() - given); };
    seen->waited = co_await base::run_blocking(std::move(work));
    co_return base::err("seen");  // ends the set: the transfers are dropped
  }(&server_, seen, kTransfers));
  auto ended = qm_test::block_on(base::run_bounded(std::move(jobs), kTransfers + 1));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "seen");
  EXPECT_EQ(seen->asked, kTransfers);
  ASSERT_TRUE(seen->waited.has_value());
  // Far below the server's own end of a silent connection (120 s), which a held pool would
  // have had to wait for.
  EXPECT_LT(*seen->waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace core
