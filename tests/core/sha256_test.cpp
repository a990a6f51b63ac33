/*
 * Pins the one-shot SHA-256 function to fixed digests, then holds the streaming object to the same
 * answer. Both report through a result, so tests check ok() before they read the digest; the
 * object takes updates until one finish closes it.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha256, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The explicit length 2 in the last case keeps its zero byte, which would otherwise end the
  // literal.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    const auto digest = core::sha256_hex(c.input);
    ASSERT_TRUE(digest.ok()) << digest.error();
    EXPECT_EQ(*digest, c.digest) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Sha256, StreamedPiecesGiveTheWholeDigest) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + 3);
  core::Sha256 hash;
  // Uneven pieces, one of them empty, cross the 64-byte block boundaries.
  std::size_t at = 0;
  for (std::size_t piece : {0u, 1u, 63u, 65u, 4096u, 50000u}) {
    hash.update(std::string_view(data).substr(at, piece));
    at += piece;
  }
  // The pieces above add up to 54225 bytes, so this update takes the remaining 45775.
  hash.update(std::string_view(data).substr(at));
  const auto streamed = hash.finish();
  ASSERT_TRUE(streamed.ok());
  EXPECT_EQ(*streamed, *core::sha256_hex(data));
}

TEST(Sha256, SecondFinishFails) {
  core::Sha256 hash;
  hash.update("abc");
  ASSERT_TRUE(hash.finish().ok());
  EXPECT_FALSE(hash.finish().ok());
}

TEST(Sha256, LowerHexOfRawBytes) {
  EXPECT_EQ(core::to_lower_hex(std::string("\x0a\xff\x00", 3)), "0aff00");
}

}  // namespace
