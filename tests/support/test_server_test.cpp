// The test server itself, through plain libcurl: what every download test relies on.
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/ascii.h"

namespace {

using qm_test::Rule;
using qm_test::TestServer;

// What one transfer gave. code and body are kept apart because a broken transfer still delivers
// the bytes that came before the break.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// libcurl may hand over the body in several pieces, hence the append. Returning anything but the
// number of bytes given would make it abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, without a terminating zero. The status line and the
// blank last line hold no colon and are passed over; of a repeated header the last value stays.
size_t keep_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  if (auto colon = line.find(':'); colon != std::string::npos) {
    const std::string name = base::ascii_lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // "Content-Length: 1000\r\n" ends as "1000". When nothing but line ends is left,
    // find_last_not_of gives npos, npos + 1 is 0, and the whole value is erased, leaving it empty.
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// One GET with its own handle; `ca_pem` empty trusts nothing but the system.
Answer get(const std::string& url, const std::string& ca_pem, const char* range = nullptr) {
  // A new handle per call shares no connection or options with an earlier request; the deleter
  // frees it on return.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Answer answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // With CURL_BLOB_COPY libcurl takes its own copy and does not write through the pointer, which
  // is why casting const away is harmless.
  curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
  if (!ca_pem.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
  if (range != nullptr) curl_easy_setopt(curl.get(), CURLOPT_RANGE, range);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.headers);
  // The result is stored, not asserted, as several tests want a failure. When no response came,
  // the status is 0, so a test that compares the status alone still fails on a lost connection.
  answer.code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// 1000 bytes whose every position is recognisable.
std::string sample_file() {
  std::string content;
  // Position 100 holds 'w' (100 % 26 = 22) and position 101 'x', so a slice that starts one byte
  // off does not compare equal.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  return content;
}

// gtest builds a new fixture for each test, and with it a new server, folder, CA and log; no rule
// or logged request carries over from one test to the next.
class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.put_file("paket.zip", file_); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  // Hides the free get inside the fixture's tests, so those that need another URL or CA write
  // ::get.
  Answer get(const std::string& path, const char* range = nullptr) const {
    return ::get(url(path), server_.ca_pem(), range);
  }

  TestServer server_;
  const std::string file_ = sample_file();
};

TEST_F(TestServerTest, RangesAnswerTheirSliceOrTheWholeFile) {
  struct Case {
    const char* range;  // as given to CURLOPT_RANGE, without "bytes="
    long status;
    std::size_t from, to;  // the expected body: file_[from, to)
    const char* content_range;
  };
  // The header's ranges include their last byte, while from and to are half-open: "10-19" is ten
  // bytes, file_[10, 20). "-10" means the last ten, from 1000 - 10 = 990. The last byte is 999, so
  // a range starting at 1000 has nothing to give and is answered 416 with an empty body.
  const Case cases[] = {
      {nullptr, 200, 0, 1000, nullptr},
      {"10-19", 206, 10, 20, "bytes 10-19/1000"},
      {"990-", 206, 990, 1000, "bytes 990-999/1000"},
      {"995-5000", 206, 995, 1000, "bytes 995-999/1000"},  // end past the file: clamped
      {"0-0", 206, 0, 1, "bytes 0-0/1000"},
      {"-10", 206, 990, 1000, "bytes 990-999/1000"},
      {"1000-", 416, 0, 0, "bytes */1000"},
      {"5000-6000", 416, 0, 0, "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    Answer a = get("/paket.zip", c.range);
    // A 416 is also CURLE_OK: libcurl reports HTTP errors as failures only when asked to.
    ASSERT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, file_.substr(c.from, c.to - c.from));
    EXPECT_EQ(a.headers["content-length"], std::to_string(c.to - c.from));
    if (c.content_range) {
      EXPECT_EQ(a.headers["content-range"], c.content_range);
    } else {
      // Counted rather than looked up, since [] would insert an empty value and could not tell a
      // missing header from an empty one.
      EXPECT_EQ(a.headers.count("content-range"), 0u);
    }
  }
}

TEST_F(TestServerTest, MissingFilesAndPathsOutsideTheFolderAre404) {
  // Lands beside the served root. The file really exists, so the 404 below shows that the path was
  // refused and not merely that nothing was there.
  server_.put_file("../outside.txt", "secret");
  EXPECT_EQ(get("/nothing.zip").status, 404);
  // libcurl removes plain ".." segments before sending, so the dots are written percent-encoded.
  EXPECT_EQ(get("/%2e%2e/outside.txt").status, 404);
  EXPECT_EQ(get("/").status, 404);
}

TEST_F(TestServerTest, StatusRuleAppliesToTheFirstRequestsOnly) {
  server_.set_rules({{.path = "/paket.zip", .status = 503, .times = 2}});
  EXPECT_EQ(get("/paket.zip").status, 503);
  EXPECT_EQ(get("/paket.zip").status, 503);
  Answer third = get("/paket.zip");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, file_);
  // Setting the rules again restarts the count.
  server_.set_rules({{.path = "/paket.zip", .status = 503, .times = 2}});
  // This uses one of the two counted requests. The rule still has one left when other.bin is
  // fetched, so the 200 there comes from the path not matching, not from a spent rule.
  EXPECT_EQ(get("/paket.zip").status, 503);
  // Other paths are untouched.
  server_.put_file("other.bin", "x");
  EXPECT_EQ(get("/other.bin").status, 200);
}

TEST_F(TestServerTest, BrokenBodiesBreakOffWhereTold) {
  struct Case {
    const char* name;
    Rule rule;
    CURLcode code;
    std::size_t received;
  };
  // Each answer announces 1000 bytes. Ending early, after 100 or after 1000 - 5 = 995, makes
  // libcurl report a partial file.
  const Case cases[] = {
      {"drop after 100", {.path = "/paket.zip", .drop_after = 100}, CURLE_PARTIAL_FILE, 100},
      {"5 short", {.path = "/paket.zip", .body_short = 5}, CURLE_PARTIAL_FILE, 995},
      // The extra bytes lie beyond the announced length: a client keeps what was announced.
      {"5 extra", {.path = "/paket.zip", .body_extra = 5}, CURLE_OK, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_rules({c.rule});
    Answer a = get("/paket.zip");
    EXPECT_EQ(a.code, c.code) << curl_easy_strerror(a.code);
    EXPECT_EQ(a.headers["content-length"], "1000");
    // Checked after a failed transfer too: the bytes that arrived must be the file's own
    // beginning, as a download that resumes builds on them.
    EXPECT_EQ(a.body, file_.substr(0, c.received));
  }
}

TEST_F(TestServerTest, DroppedRangedAnswerKeepsItsContentRange) {
  // drop_after counts the bytes of the answer, not positions in the file: with the range 100-199
  // the body is file_[100, 110), while Content-Range still names the full hundred bytes.
  server_.set_rules({{.path = "/paket.zip", .drop_after = 10}});
  Answer a = get("/paket.zip", "100-199");
  EXPECT_EQ(a.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.headers["content-range"], "bytes 100-199/1000");
  EXPECT_EQ(a.body, file_.substr(100, 10));
}

TEST_F(TestServerTest, IgnoreRangeAnswersTheWholeFile) {
  server_.set_rules({{.path = "/paket.zip", .ignore_range = true}});
  Answer a = get("/paket.zip", "500-");
  // The status is what tells a client that the body starts at byte 0 and not at the 500 it asked
  // for.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, file_);
}

TEST_F(TestServerTest, BodyRuleAndDelay) {
  // No file is put at this path, so the body can come from the rule alone.
  server_.set_rules(
      {{.path = "/guncelleme/surum.json", .status = 200, .body = "{}", .delay_ms = 300}});
  const auto start = std::chrono::steady_clock::now();
  Answer a = get("/guncelleme/surum.json");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  // Only a lower bound is checked; a loaded machine may take longer without failing the test.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST_F(TestServerTest, LogKeepsEveryRequestWithItsRangeAndHeaders) {
  server_.put_file("guncelleme/surum.json", "{}");
  get("/paket.zip");
  get("/paket.zip", "400-");
  ::get(url("/guncelleme/surum.json?t=17"), server_.ca_pem());
  auto all = server_.requests();
  ASSERT_EQ(all.size(), 3u);
  auto package = server_.requests("/paket.zip");
  ASSERT_EQ(package.size(), 2u);
  EXPECT_EQ(package[0].n, 1);
  EXPECT_EQ(package[0].range, std::nullopt);
  EXPECT_EQ(package[1].n, 2);
  EXPECT_EQ(package[1].range, "bytes=400-");
  EXPECT_EQ(package[1].method, "GET");
  auto manifest = server_.requests("/guncelleme/surum.json");
  ASSERT_EQ(manifest.size(), 1u);
  // n counts per path: this is the third request in all, but the first for the manifest.
  EXPECT_EQ(manifest[0].n, 1);
  EXPECT_EQ(manifest[0].query, "t=17");
  // The log keeps header names as the client sent them, unlike Answer, whose names are
  // lower-cased.
  EXPECT_EQ(manifest[0].headers["Host"], "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(TestServerTest, CertificateIsCheckedAgainstTheTestCa) {
  // Without the test CA the server is not trusted...
  EXPECT_EQ(::get(url("/paket.zip"), "").code, CURLE_PEER_FAILED_VERIFICATION);
  // ...and its certificate names localhost as well as 127.0.0.1.
  Answer by_name =
      ::get("https://localhost:" + std::to_string(server_.port()) + "/paket.zip", server_.ca_pem());
  // libcurl checks the host name apart from the chain, so a certificate trusted but lacking this
  // name would fail here.
  EXPECT_EQ(by_name.code, CURLE_OK) << curl_easy_strerror(by_name.code);
}

TEST(TestServerPair, TwoServersShareOneCaAndServeTheirOwnFolders) {
  auto ca = std::make_shared<const qm_test::TestCa>();
  TestServer update(ca), api(ca);
  // The same name with different content in both folders shows which server answered, while the
  // one CA text serves both connections.
  update.put_file("a.txt", "update");
  api.put_file("a.txt", "api");
  EXPECT_NE(update.port(), api.port());
  EXPECT_EQ(get(update.base_url() + "/a.txt", ca->ca_pem()).body, "update");
  EXPECT_EQ(get(api.base_url() + "/a.txt", ca->ca_pem()).body, "api");
}

TEST(UnreachableBase, ConnectionIsRefused) {
  // The connection fails before any TLS handshake, so the empty CA plays no part in the result.
  EXPECT_EQ(get(qm_test::unreachable_base_url() + "/x", "").code, CURLE_COULDNT_CONNECT);
}

}  // namespace
