/*
 * Fetches a file list from a local test server and checks both outcomes: the raw bytes with the
 * parsed list, or an error with its exact text and kind. The fetch helper builds a client with
 * short limits and runs the coroutine to its end. The failure tests share one body: each
 * FetchFailure row says what the server holds, how it misbehaves and which hash is promised, and
 * the row's expected message is completed with the server's address at run time.
 */
#include "core/list/file_list_fetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <asio/this_coro.hpp>

#include "core/sha256.h"
#include "support/block_on.h"
#include "support/test_server.h"

namespace {

constexpr const char* kListPath = "/liste/2.0.json";
// The body is 98 bytes long, and some failure cases lean on that: a cut or a silence after 10
// bytes must fall inside it, and at one byte every 20 ms it needs about 1.9 s, more than the 1.5 s
// deadline of that case. A much shorter body would arrive in time and the case would no longer
// fail.
const std::string kBody =
    R"({"dosyalar":[["index.html",5,"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"]]})";

std::string sha(const std::string& bytes) { return core::sha256_hex(bytes).value(); }

core::DeltaResult<core::FetchedFileList> fetch(
    const std::string& base, const std::string& ca_pem, const core::ListSource& source,
    std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
  // The values come in as parameters, not captures: parameters are copied into the coroutine
  // frame, while captures would stay in the lambda object and tie the coroutine to its lifetime.
  return qm_test::block_on([](std::string base, std::string ca_pem, core::ListSource source,
                              std::chrono::milliseconds deadline)
                               -> asio::awaitable<core::DeltaResult<core::FetchedFileList>> {
    core::ClientSettings settings;
    settings.extra_ca_pem = ca_pem;
    // This limit appears in the expected messages as "no data for 500 ms", so the two must change
    // together.
    settings.stall_timeout = std::chrono::milliseconds(500);
    settings.list_deadline = deadline;
    auto client = core::make_download_client(settings);
    // The prefix sets a failed client setup apart from the messages the cases expect.
    if (!client) co_return core::content_error("test client: " + client.error());
    co_return co_await core::fetch_file_list(**client, base, source);
  }(base, ca_pem, source, deadline));
}

TEST(FetchFileList, AnswersTheRawBytesAndTheParsedList) {
  qm_test::TestServer server;
  server.put_file("liste/2.0.json", kBody);
  const auto got =
      fetch(server.base_url(), server.ca_pem(), core::ListSource{kListPath, sha(kBody), "/depo/"});
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->body, kBody);
  ASSERT_EQ(got->list.dosyalar.size(), 1u);
  EXPECT_EQ(got->list.dosyalar[0].path, "index.html");
  const auto requests = server.requests(kListPath);
  // The list is asked for once and whole: one request, with no query and no range.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].range, std::nullopt);
}

// A large game's list: 50,000 files with paths of some 120 bytes (about 11 MB).
TEST(FetchFileList, ListOfFiftyThousandFilesFitsUnderTheCap) {
  std::string body = R"({"dosyalar":[["index.html",5,")" + std::string(64, 'a') + "\"]";
  for (int i = 0; i < 50000; ++i) {
    std::string path = "varlik/bolum-" + std::to_string(i % 40) + "/" + std::to_string(i) + "/";
    // Pads each path to 120 bytes. The longest start, "varlik/bolum-39/49999/", has 22 bytes, so
    // the unsigned subtraction cannot wrap; a start longer than 120 would make it wrap.
    path += std::string(120 - path.size(), 'x');
    body +=
        ",[\"" + path + "\"," + std::to_string(1000000 + i) + ",\"" + std::string(64, 'b') + "\"]";
  }
  body += "]}";
  qm_test::TestServer server;
  server.put_file("liste/2.0.json", body);
  const auto got =
      fetch(server.base_url(), server.ca_pem(), core::ListSource{kListPath, sha(body), "/depo/"});
  ASSERT_TRUE(got.ok()) << got.message();
  // The 50,000 generated entries plus index.html, which has to be there because a list without it
  // is refused.
  EXPECT_EQ(got->list.dosyalar.size(), 50001u);
}

// The defaults describe a good list with its matching hash, so a case names only what it changes.
// Designated initializers must follow the order of the fields here, so moving a field can break
// the cases below.
struct FetchFailure {
  const char* name = "";
  std::optional<qm_test::Rule> rule{};
  std::string body = kBody;           // what the server holds
  // Always the hash of kBody, even when a case sets another body. Changing the body alone
  // therefore tests the hash mismatch; a case meant to get past the hash check must set both.
  std::string promised = sha(kBody);  // the manifest's liste_sha256
  bool unreachable = false;
  core::DeltaErrorKind kind = core::DeltaErrorKind::Content;
  std::string message{};  // exact, or the prefix when `prefix_only`
  bool prefix_only = false;
  std::chrono::milliseconds deadline = std::chrono::seconds(120);  // the list's
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const FetchFailure& c, std::ostream* os) { *os << c.name; }

class FetchFileListFailure : public ::testing::TestWithParam<FetchFailure> {};

TEST_P(FetchFileListFailure, HasItsTextAndKind) {
  const FetchFailure& c = GetParam();
  qm_test::TestServer server;
  server.put_file("liste/2.0.json", c.body);
  if (c.rule) server.set_rules({*c.rule});
  const std::string base = c.unreachable ? qm_test::unreachable_base_url() : server.base_url();

  const auto got =
      fetch(base, server.ca_pem(), core::ListSource{kListPath, c.promised, "/depo/"}, c.deadline);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.kind(), c.kind);
  std::string message = c.message;  // "@" stands for the list's URL
  // Replaces only the first "@", so a message can name the URL once.
  if (auto at = message.find('@'); at != std::string::npos)
    message.replace(at, 1, base + kListPath);
  if (c.prefix_only) {
    EXPECT_EQ(got.message().rfind(message, 0), 0u) << got.message();
    // A message that ended right at the prefix would have lost its cause.
    EXPECT_GT(got.message().size(), message.size()) << "the cause follows the prefix";
  } else {
    EXPECT_EQ(got.message(), message);
  }
}

using Kind = core::DeltaErrorKind;
std::string one_byte_changed() {
  std::string body = kBody;
  // The body ends in a quote, two brackets and a brace, so size - 5 is the last digit of the hash,
  // turned from 4 into 5.
  body[body.size() - 5] = '5';  // a digit of the hash: the body would still parse
  return body;
}

// The kinds fall into two groups. A transfer that never started, broke off, fell silent or ran
// past its deadline is Transient. An HTTP error status, a body that fails the hash, the parse or
// the index.html check, and one over the size limit are Content.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFileListFailure,
    ::testing::Values(FetchFailure{.name = "404",
                                   .rule = qm_test::Rule{.path = kListPath, .status = 404},
                                   .kind = Kind::Content,
                                   .message = "liste alinamadi: HTTP 404 Not Found"},
                      FetchFailure{.name = "503 is no transient failure of the list",
                                   .rule = qm_test::Rule{.path = kListPath, .status = 503},
                                   .kind = Kind::Content,
                                   .message = "liste alinamadi: HTTP 503 Service Unavailable"},
                      FetchFailure{.name = "one byte differs from what the hash promises",
                                   .body = one_byte_changed(),
                                   .kind = Kind::Content,
                                   .message = "liste bozuk"},
                      FetchFailure{.name = "list without index.html",
                                   .body = R"({"dosyalar":[]})",
                                   .promised = sha(R"({"dosyalar":[]})"),
                                   .kind = Kind::Content,
                                   .message = "liste eksik: index.html"},
                      FetchFailure{.name = "list that is no JSON",
                                   .body = "[",
                                   .promised = sha("["),
                                   .kind = Kind::Content,
                                   .message = "liste cozulemedi: ",
                                   .prefix_only = true},
                      FetchFailure{.name = "body breaks off",
                                   .rule = qm_test::Rule{.path = kListPath, .drop_after = 10},
                                   .kind = Kind::Transient,
                                   .message = "indirme koptu: ",
                                   .prefix_only = true},
                      FetchFailure{.name = "no answer",
                                   .rule = qm_test::Rule{.path = kListPath, .hang = true},
                                   .kind = Kind::Transient,
                                   .message = "indirme baslamadi: error sending request for url "
                                              "(@): no data for 500 ms"},
                      // Never silent for the stall limit: the deadline ends it.
                      FetchFailure{.name = "body sent a byte at a time",
                                   .rule = qm_test::Rule{.path = kListPath, .trickle_body_ms = 20},
                                   .kind = Kind::Transient,
                                   .message = "indirme koptu: error reading response body for "
                                              "url (@): not complete within 1500 ms",
                                   .deadline = std::chrono::milliseconds(1500)},
                      FetchFailure{.name = "silent within the body",
                                   .rule = qm_test::Rule{.path = kListPath, .stall_after = 10},
                                   .kind = Kind::Transient,
                                   .message = "indirme koptu: error reading response body for "
                                              "url (@): no data for 500 ms"},
                      // Would never end, nor stop growing, if the fetch read on.
                      FetchFailure{.name = "endless body",
                                   .rule = qm_test::Rule{.path = kListPath, .endless = true},
                                   .kind = Kind::Content,
                                   .message = "liste alinamadi: error reading response body for "
                                              "url (@): the answer is longer than the limit of "
                                              "67108864 bytes"},
                      FetchFailure{.name = "request not sent",
                                   .unreachable = true,
                                   .kind = Kind::Transient,
                                   .message = "indirme baslamadi: ",
                                   .prefix_only = true}),
    [](const ::testing::TestParamInfo<FetchFailure>& info) {
      // GoogleTest allows no spaces in these names, and the cases' own names have them, so the
      // index is used.
      return "case" + std::to_string(info.index);
    });

}  // namespace
