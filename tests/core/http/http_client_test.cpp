// The client against the local HTTPS test server.
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/block_on.h"
#include "support/test_server.h"

namespace core {
namespace {

using qm_test::Rule;

// Bytes whose every position is recognisable, so a lost or repeated piece shows.
std::string sample(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return content;
}

struct Fetched {
  long status = 0;
  std::string body;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.put_file("paket.zip", file_); }

  base::Result<std::shared_ptr<HttpClient>> client(bool trust_server = true) const {
    ClientSettings settings;
    if (trust_server) settings.extra_ca_pem = server_.ca_pem();
    return make_download_client(base::runtime().executor(), settings);
  }

  base::Result<Fetched> fetch(std::vector<Header> headers, bool trust_server = true) const {
    auto made = client(trust_server);
    if (!made) return std::move(made).take_error();
    return qm_test::block_on([](std::shared_ptr<HttpClient> c, std::string url,
                                std::vector<Header> h) -> asio::awaitable<base::Result<Fetched>> {
      auto response = co_await c->get(url, std::move(h));
      if (!response) co_return std::move(response).take_error();
      auto body = co_await read_body(*response);
      if (!body) co_return std::move(body).take_error();
      co_return Fetched{response->status(), std::move(*body)};
    }(*made, url(), std::move(headers)));
  }

  std::string url() const { return server_.base_url() + "/paket.zip"; }

  qm_test::TestServer server_;
  const std::string file_ = sample(300000);
};

TEST_F(HttpClientTest, SendsItsHeadersAndStreamsTheBodyOfTheAnswer) {
  auto whole = fetch({});
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, file_);

  auto slice = fetch({{"Range", "bytes=1000-250999"}, {"Cache-Control", "no-cache"}});
  ASSERT_TRUE(slice.ok()) << slice.error();
  EXPECT_EQ(slice->status, 206);
  EXPECT_EQ(slice->body, file_.substr(1000, 250000));
  const auto logged = server_.requests("/paket.zip");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].range, "bytes=1000-250999");
  EXPECT_EQ(logged[1].headers.at("Cache-Control"), "no-cache");
}

TEST_F(HttpClientTest, ErrorStatusesArriveAsStatusesNotErrors) {
  server_.set_rules({Rule{.path = "/paket.zip", .status = 503}});
  auto answer = fetch({});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->status, 503);
}

TEST_F(HttpClientTest, ServerOutsideTheTrustedRootsIsASendError) {
  auto answer = fetch({}, /*trust_server=*/false);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("error sending request for url (" + url() + "): ", 0), 0u)
      << answer.error();
}

TEST_F(HttpClientTest, BodyBrokenOffIsABodyErrorNamingTheUrl) {
  server_.set_rules({Rule{.path = "/paket.zip", .drop_after = 70000}});
  auto answer = fetch({});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("error reading response body for url (" + url() + "): ", 0), 0u)
      << answer.error();
}

// A transfer whose reader stands still is paused; the others go on, and the held
// one later delivers every byte in order. Dropping a response mid-body leaves the
// client usable.
TEST_F(HttpClientTest, HeldTransferWaitsWithoutLosingBytesWhileOthersFinish) {
  auto made = client();
  ASSERT_TRUE(made.ok()) << made.error();
  auto outcome =
      qm_test::block_on([](std::shared_ptr<HttpClient> c,
                           std::string url) -> asio::awaitable<base::Result<std::string>> {
        auto held = co_await c->get(url);
        if (!held) co_return std::move(held).take_error();
        auto first = co_await held->next_chunk();  // then leave it unread for a while
        if (!first || !first.value()) co_return base::err("no first chunk");
        {
          auto dropped = co_await c->get(url);
          if (!dropped) co_return std::move(dropped).take_error();
          (void)co_await dropped->next_chunk();
        }
        for (int i = 0; i < 3; ++i) {
          auto other = co_await c->get(url);
          if (!other) co_return std::move(other).take_error();
          auto body = co_await read_body(*other);
          if (!body) co_return std::move(body).take_error();
          if (body->size() != 300000) co_return base::err("short body from another transfer");
        }
        auto rest = co_await read_body(*held);
        if (!rest) co_return std::move(rest).take_error();
        co_return *first.value() + *rest;
      }(*made, url()));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(*outcome == file_) << "held transfer delivered " << outcome->size() << " bytes";
}

}  // namespace
}  // namespace core
