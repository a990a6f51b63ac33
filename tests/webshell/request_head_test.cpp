/*
 * Pins down how an HTTP/1 request head is measured and then parsed. Measuring gives the byte count
 * through the empty line, or nothing while that line has not arrived. Parsing gives either the
 * head's parts or a HeadError, held in one variant, so a test checks which of the two it got
 * before reading it.
 */
#include "webshell/media/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace webshell {
namespace {

TEST(RequestHead, MeasuresTheHeadOnlyOnceItsEmptyLineArrived) {
  // The count includes the empty line itself: 14 bytes of request line, 7 of `Host: a` and three
  // CRLF pairs make 27; with three bare line feeds it is 24. A lone CR at the end does not
  // complete the empty line yet.
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nextra", 27},  // what follows is not the head
      {"GET / HTTP/1.1\nHost: a\n\n", 24},             // bare line feeds
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", 26},
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [buffer, length] : cases) {
    EXPECT_EQ(request_head_length(buffer), length) << buffer;
  }
}

TEST(RequestHead, ReadsTheRequestLineAndTheFieldsItActsOn) {
  // One input covers several tolerances: an empty line ahead of the request line is skipped, field
  // names match in any case, and blanks around a value are dropped but not required. The target
  // stays as sent, with `%20` and the query intact.
  const auto parsed = parse_request_head(
      "\r\nGET /s3cr3t/a%20b.ogg?x=1 HTTP/1.1\r\n"
      "hOsT:   127.0.0.1:4000 \r\n"
      "Range: bytes=10-\r\n"
      "User-Agent: tester/1.0\r\n"
      "Origin:app://localhost\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed));
  const auto& head = std::get<RequestHead>(parsed);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/s3cr3t/a%20b.ogg?x=1");
  EXPECT_EQ(head.host, "127.0.0.1:4000");
  EXPECT_EQ(head.range, "bytes=10-");
  EXPECT_EQ(head.origin, "app://localhost");

  const auto bare = parse_request_head("HEAD /x HTTP/1.0\n\n");
  ASSERT_TRUE(std::holds_alternative<RequestHead>(bare));
  EXPECT_EQ(std::get<RequestHead>(bare).method, "HEAD");
  // A field that was not sent is an empty optional, not an empty string.
  EXPECT_FALSE(std::get<RequestHead>(bare).host);
  EXPECT_FALSE(std::get<RequestHead>(bare).range);
}

TEST(RequestHead, RefusesWhatIsNotAPlainHttp1Head) {
  const std::string many_fields = [] {
    std::string text = "GET / HTTP/1.1\r\n";
    // `<=` makes one field more than kMaxHeaderLines, numbered so that no name repeats.
    for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) text += "X-" + std::to_string(i) + ": 1\r\n";
    return text + "\r\n";
  }();
  // The target alone exceeds kMaxRequestHead while the rest is well formed, so only the size can
  // be the reason.
  const std::string too_long =
      "GET /" + std::string(kMaxRequestHead, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::pair<std::string, HeadError> cases[] = {
      {"GET / HTTP/2.0\r\n\r\n", HeadError::version},
      {"GET / HTTP/0.9\r\n\r\n", HeadError::version},
      {"GET / FTP/1.1\r\n\r\n", HeadError::malformed},
      {"GET /\r\n\r\n", HeadError::malformed},
      {"GET  / HTTP/1.1\r\n\r\n", HeadError::malformed},  // an empty target between two blanks
      {"GET /a b HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"G(T / HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"GET /\x01 HTTP/1.1\r\n\r\n", HeadError::malformed},
      {"GET /\xc3\xa9 HTTP/1.1\r\n\r\n", HeadError::malformed},  // raw UTF-8 must be escaped
      {"GET / HTTP/1.1\r\nHost a\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\n continued\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nRange: bytes=0-\r\nrange: bytes=5-\r\n\r\n", HeadError::malformed},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadError::malformed},  // no end
      {"\r\n\r\n", HeadError::malformed},
      {many_fields, HeadError::too_large},
      {too_long, HeadError::too_large},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_request_head(text);
    ASSERT_TRUE(std::holds_alternative<HeadError>(parsed)) << text;
    EXPECT_EQ(std::get<HeadError>(parsed), error) << text;
  }
}

}  // namespace
}  // namespace webshell
