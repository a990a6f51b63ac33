/*
 * Checks how a request for a media file is routed and how the head of its reply is written, all in
 * memory: no socket is opened and the file size is a plain number. Routing turns a request head
 * and the site's settings into either a wanted file or a refusal with a status. A wanted file and
 * a size then give a reply head plus the range of bytes to send, while a refusal status gives a
 * head alone. Each stage is fed by hand, so a failure points to one of them.
 */
#include "webshell/media/media_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace webshell {
namespace {

// The host with its port, the secret path prefix and the app's origin. The prefix ends in a slash,
// yet a routed key keeps a leading one: "/0123456789abcdef/x.mp3" becomes "/x.mp3".
const MediaSite kSite{"127.0.0.1:4000", "/0123456789abcdef/", "app://localhost"};

// The default host is the one kSite expects, so a case names a host only when that is what it
// tests; nullopt stands for a request without a Host field.
RequestHead head(std::string method, std::string target,
                 std::optional<std::string> host = "127.0.0.1:4000") {
  RequestHead h;
  h.method = std::move(method);
  h.target = std::move(target);
  h.host = std::move(host);
  return h;
}

TEST(MediaAnswer, RoutesOnlyPathsUnderTheSecretOfTheRightHost) {
  struct Case {
    RequestHead head;
    std::variant<std::string, int> want;  // the key, or the refusal's status
  };
  // In the second case the query and fragment are cut off and %20 is decoded, which leaves "/a
  // b.webm". A missing host gives 400, but a wrong host or port gives 404, just like a wrong
  // secret.
  const Case cases[] = {
      {head("GET", "/0123456789abcdef/music/theme.ogg"), std::string("/music/theme.ogg")},
      {head("GET", "/0123456789abcdef/a%20b.webm?v=2#t=10"), std::string("/a b.webm")},
      {head("HEAD", "/0123456789abcdef/x.mp3"), std::string("/x.mp3")},
      {head("GET", "/0123456789abcdef/dir/"), std::string("/dir")},  // opened, then refused
      {head("GET", "/0123456789abcdef/"), 404},                      // no listing
      {head("GET", "/0123456789abcdef/?x"), 404},
      {head("GET", "/0123456789abcdef"), 404},
      {head("GET", "/music/theme.ogg"), 404},                   // no secret
      {head("GET", "/0123456789abcdee/music/theme.ogg"), 404},  // a wrong one, the last digit
      {head("GET", "/1123456789abcdef/music/theme.ogg"), 404},  // the first
      {head("GET", "http://127.0.0.1:4000/0123456789abcdef/x.mp3"), 404},
      {head("GET", "/0123456789abcdef/a%00b"), 404},  // an escaped NUL names no file
      {head("GET", "/0123456789abcdef/x.mp3", "127.0.0.1:4001"), 404},
      {head("GET", "/0123456789abcdef/x.mp3", "evil.example:4000"), 404},
      {head("GET", "/0123456789abcdef/x.mp3", std::nullopt), 400},
      {head("POST", "/0123456789abcdef/x.mp3"), 405},
      {head("OPTIONS", "/0123456789abcdef/x.mp3"), 405},
      {head("get", "/0123456789abcdef/x.mp3"), 405},  // methods are case-sensitive
      {head("POST", "/x.mp3"), 404},                  // the secret comes before all else
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.method + " " + c.head.target + " host " + c.head.host.value_or("-"));
    const auto route = route_media_request(c.head, kSite);
    if (const auto* key = std::get_if<std::string>(&c.want)) {
      // Asserted before the std::get below, which would throw on the other alternative. A failed
      // assertion ends the whole test, so the remaining cases do not run.
      ASSERT_TRUE(std::holds_alternative<MediaWanted>(route));
      EXPECT_EQ(std::get<MediaWanted>(route).key, *key);
    } else {
      ASSERT_TRUE(std::holds_alternative<MediaRefusal>(route));
      EXPECT_EQ(std::get<MediaRefusal>(route).status, std::get<int>(c.want));
    }
  }
}

TEST(MediaAnswer, CarriesMethodRangeAndOnlyTheAppsOrigin) {
  auto h = head("HEAD", "/0123456789abcdef/x.mp3");
  h.range = "bytes=5-";
  h.origin = "app://localhost";
  // The range is carried as unparsed text; file_reply makes sense of it once the file's size is
  // known.
  const auto wanted = std::get<MediaWanted>(route_media_request(h, kSite));
  EXPECT_FALSE(wanted.body);
  EXPECT_EQ(wanted.range, "bytes=5-");
  EXPECT_TRUE(wanted.cors);
  h.origin = "https://elsewhere.example";
  // A foreign origin is not refused: the route still holds a MediaWanted, only without the cors
  // mark.
  EXPECT_FALSE(std::get<MediaWanted>(route_media_request(h, kSite)).cors);
}

TEST(MediaAnswer, FileRepliesAnswerRanges) {
  struct Case {
    const char* range;
    bool body;
    int status;
    std::uint64_t first, length;
    const char* fields;  // that the head holds
  };
  // With 1000 bytes the last offset is 999. A suffix of 100 starts at 1000 - 100 = 900, and
  // 990-5000 is cut to 990-999, so 10 bytes. A start at 1000 lies past the end and gives 416,
  // while the reversed 5-2 is ignored and the whole file is sent.
  const Case cases[] = {
      {nullptr, true, 200, 0, 1000, "Content-Length: 1000\r\n"},
      {"bytes=10-19", true, 206, 10, 10, "Content-Range: bytes 10-19/1000\r\n"},
      {"bytes=-100", true, 206, 900, 100, "Content-Range: bytes 900-999/1000\r\n"},
      {"bytes=990-5000", true, 206, 990, 10, "Content-Length: 10\r\n"},
      {"bytes=1000-", true, 416, 0, 0, "Content-Range: bytes */1000\r\n"},
      {"bytes=5-2", true, 200, 0, 1000, "Content-Length: 1000\r\n"},
      // HEAD: the fields of GET, no body.
      {nullptr, false, 200, 0, 0, "Content-Length: 1000\r\n"},
      {"bytes=0-9", false, 206, 0, 0, "Content-Length: 10\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(whole)");
    // The last value leaves cors off, which is why no Allow-Origin field may appear below even
    // though file_reply is given the origin.
    MediaWanted wanted{"/v/clip.webm", c.body,
                       c.range ? std::optional<std::string>(c.range) : std::nullopt, false};
    const auto reply = file_reply(wanted, 1000, "app://localhost");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.length, c.length);
    // When nothing is to be sent the start offset has no meaning, so it is left unchecked.
    if (c.length > 0) {
      EXPECT_EQ(reply.first, c.first);
    }
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "));
    EXPECT_NE(reply.head.find(c.fields), std::string::npos) << reply.head;
    EXPECT_NE(reply.head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
    // The blank line must close the head, since whatever follows it is read as the body.
    EXPECT_TRUE(reply.head.ends_with("\r\n\r\n"));
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos);
  }
}

TEST(MediaAnswer, FileRepliesNameTheirTypeAndGrantOnlyTheAppsPages) {
  // The upper-case extension shows that the type is found regardless of case; the final true turns
  // on the cross-origin fields.
  MediaWanted wanted{"/sfx/hit.MP3", true, std::nullopt, true};
  const auto reply = file_reply(wanted, 10, "app://localhost");
  for (const char* field :
       {"Content-Type: audio/mpeg\r\n", "Access-Control-Allow-Origin: app://localhost\r\n",
        "Access-Control-Allow-Credentials: true\r\n", "Cache-Control: no-store\r\n",
        "X-Content-Type-Options: nosniff\r\n", "Content-Security-Policy: sandbox",
        "Connection: close\r\n"}) {
    EXPECT_NE(reply.head.find(field), std::string::npos) << field << " in " << reply.head;
  }
}

TEST(MediaAnswer, RefusalsHaveNoBody) {
  for (const int status : {400, 404, 405, 431, 505}) {
    const auto reply = refusal_reply(status);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + std::to_string(status) + " "));
    EXPECT_NE(reply.head.find("Content-Length: 0\r\n"), std::string::npos);
    // Compares two truth values: the Allow field has to be present for 405 and absent for every
    // other status in the list.
    EXPECT_EQ(reply.head.find("Allow: GET, HEAD") != std::string::npos, status == 405);
    EXPECT_EQ(reply.length, 0u);
  }
  // Each way a request head can fail to parse maps to one of the statuses tried above.
  EXPECT_EQ(refusal_status(HeadError::malformed), 400);
  EXPECT_EQ(refusal_status(HeadError::too_large), 431);
  EXPECT_EQ(refusal_status(HeadError::version), 505);
}

}  // namespace
}  // namespace webshell
