// Client failures that need no server: texts name their kind and the URL.
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include "support/block_on.h"

namespace core {
namespace {

asio::awaitable<base::Result<long>> status_of(std::string url) {
  auto client = make_download_client(co_await asio::this_coro::executor);
  if (!client) co_return std::move(client).take_error();
  auto response = co_await client.value()->get(url);
  if (!response) co_return std::move(response).take_error();
  co_return response->status();
}

TEST(HttpClientErrors, UnusableUrlIsABuilderErrorNamingTheUrl) {
  for (const char* url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto status = qm_test::block_on(status_of(url));
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error().rfind(std::string("builder error for url (") + url + "): ", 0), 0u)
        << status.error();
  }
}

TEST(HttpClientErrors, RefusedConnectionIsASendError) {
  // Port 1 on loopback: nothing listens there in the test environment.
  const std::string url = "https://127.0.0.1:1/paket.zip";
  auto status = qm_test::block_on(status_of(url));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("error sending request for url (" + url + "): ", 0), 0u)
      << status.error();
}

TEST(MakeDownloadClient, MissingSystemRootsFailWithTheClientText) {
  ClientSettings settings;
  settings.system_ca_file = "/nonexistent/ca.crt";
  auto client = make_download_client(base::runtime().executor(), settings);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().rfind("ag istemcisi kurulamadi: /nonexistent/ca.crt: ", 0), 0u)
      << client.error();
}

}  // namespace
}  // namespace core
