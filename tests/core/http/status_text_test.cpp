/*
 * Pairs codes with the exact text expected from status_text: known codes give their phrase, while
 * 299 and 599 give the placeholder.
 */
#include "core/http/status_text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(StatusText, CodeBlankAndStandardPhraseOrUnknown) {
  const struct {
    long code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {304, "304 Not Modified"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  // The streamed code tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace core
