// Client failures that need no server: texts name their kind and the URL.
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include "core/http/url_policy.h"
#include "support/block_on.h"

namespace core {
namespace {

// Takes the URL by value so that the coroutine frame owns it while the transfer is suspended. A
// client that cannot be made is reported as an outcome without a head, which gives the tests one
// type to look at; its text lacks the prefixes they expect, so it cannot pass for a request error.
asio::awaitable<TransferOutcome> ask(std::string url) {
  auto client = make_download_client(ClientSettings{});
  if (!client) {
    TransferOutcome failed;
    failed.error = client.error();
    co_return failed;
  }
  Request request(std::move(url), {}, 1024);
  BodyAnswer answer = co_await client.value()->fetch_body(std::move(request));
  co_return answer.outcome;
}

TEST(HttpClientErrors, UnusableOrUnsafeUrlIsABuilderErrorNamingTheUrl) {
  // No request leaves for any of them: plain http goes to the loopback only.
  for (const char* url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd",
                          "http://192.0.2.1/surum.json", "http://example.com/paket.zip"}) {
    auto outcome = qm_test::block_on(ask(url));
    EXPECT_FALSE(outcome.head.has_value()) << url;
    // Only the start of the text is compared, since the cause after the colon differs from URL to
    // URL. The missing head alone would not tell this failure from a refused connection.
    EXPECT_EQ(outcome.error.rfind(std::string("builder error for url (") + url + "): ", 0), 0u)
        << outcome.error;
  }
}

TEST(HttpClientErrors, RefusedConnectionIsASendError) {
  // Port 1 on loopback: nothing listens there in the test environment. Plain http to the
  // loopback is allowed, so both schemes get as far as connecting.
  for (std::string url : {"https://127.0.0.1:1/paket.zip", "http://127.0.0.1:1/paket.zip"}) {
    auto outcome = qm_test::block_on(ask(url));
    EXPECT_FALSE(outcome.head.has_value());
    // This prefix, unlike the builder error above, shows that the URL passed the policy and the
    // failure came later.
    EXPECT_EQ(outcome.error.rfind("error sending request for url (" + url + "): ", 0), 0u)
        << outcome.error;
  }
}

TEST(MakeDownloadClient, MissingSystemRootsFailWithTheClientText) {
  ClientSettings settings;
  // The roots are read when the client is made, so a bad path fails there and not at the first
  // request.
  settings.system_ca_file = "/nonexistent/ca.crt";
  auto client = make_download_client(settings);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().rfind("ag istemcisi kurulamadi: /nonexistent/ca.crt: ", 0), 0u)
      << client.error();
}

TEST(UrlPolicy, HttpsEverywherePlainHttpOnlyOnTheLoopback) {
  const struct {
    const char* url;
    UrlVerdict verdict;
  } cases[] = {
      {"https://guncelleme.example.com/surum.json", UrlVerdict::https},
      {"HTTPS://example.com/", UrlVerdict::https},
      {"http://127.0.0.1:8443/x", UrlVerdict::loopback_http},
      {"http://127.45.6.7/x", UrlVerdict::loopback_http},
      {"http://localhost:8080/x", UrlVerdict::loopback_http},
      {"http://[::1]:8080/x", UrlVerdict::loopback_http},
      {"http://example.com/x", UrlVerdict::remote_http},
      {"http://10.0.0.1/x", UrlVerdict::remote_http},
      {"http://128.0.0.1/x", UrlVerdict::remote_http},
      {"http://127.0.0.1.example.com/x", UrlVerdict::remote_http},
      {"http://localhost.example.com/x", UrlVerdict::remote_http},
      {"http://[::2]/x", UrlVerdict::remote_http},
      {"ftp://127.0.0.1/x", UrlVerdict::other_scheme},
      {"/relative/path", UrlVerdict::unusable},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_url(c.url), c.verdict) << c.url;
}

// A server is one origin however its address is written: scheme and host in any case (by
// ASCII rules, also in the Turkish locale), the port given or implied.
TEST(UrlPolicy, OriginIgnoresTheCaseOfSchemeAndHost) {
  // The origin drops the path and always carries a port: the first row names none, so the https
  // default 443 is filled in, while 8444 and 8080 are kept as given.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://API.IKINCI.EXAMPLE/surum.json", "https://api.ikinci.example:443"},
      {"https://Api.Ikinci.Example:8444/x", "https://api.ikinci.example:8444"},
      {"http://LOCALHOST:8080/", "http://localhost:8080"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(UrlPolicy, RedirectNeverStepsDownFromHttps) {
  const struct {
    const char* from;
    const char* location;
    const char* resolved;
    bool allowed;
  } cases[] = {
      {"https://a.example/x", "/y", "https://a.example/y", true},
      {"https://a.example/x", "https://b.example/y", "https://b.example/y", true},
      {"https://a.example/x", "http://b.example/y", "http://b.example/y", false},
      {"https://127.0.0.1/x", "http://127.0.0.1/y", "http://127.0.0.1/y", false},
      {"http://127.0.0.1/x", "/y", "http://127.0.0.1/y", true},
      {"http://127.0.0.1/x", "http://localhost/y", "http://localhost/y", true},
      {"http://127.0.0.1/x", "http://b.example/y", "http://b.example/y", false},
      {"http://127.0.0.1/x", "https://b.example/y", "https://b.example/y", true},
      {"https://a.example/x", "ftp://a.example/y", "ftp://a.example/y", false},
  };
  for (const auto& c : cases) {
    // The location is resolved first because it may be relative: /y takes its scheme and host from
    // the page that sent it, and the rule needs a scheme to judge.
    const std::string to = resolve_location(c.from, c.location);
    EXPECT_EQ(to, c.resolved) << c.from << " -> " << c.location;
    EXPECT_EQ(redirect_allowed(c.from, to), c.allowed) << c.from << " -> " << c.location;
  }
}

}  // namespace
}  // namespace core
