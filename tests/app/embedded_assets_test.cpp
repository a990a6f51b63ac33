/*
 * Checks a table of Brotli-compressed files kept in the program: how keys are matched, what
 * damaged streams give, what the listing exposes and how page hashes are joined. The first three
 * tests each build a Fixture, which compresses its own texts and lays a set over them. The last
 * test takes the real launcher table and compares it, file by file, with the folder in the source
 * tree.
 */
#include "app/manifest/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/manifest/kabuk_assets.h"
#include "build_settings.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the capacity of the buffer and comes out as the compressed length, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small set: two good entries, a broken and a truncated stream, and page hashes.
struct Fixture {
  // Members are initialised in the order they are declared, so the texts and streams must stay
  // above the tables that refer to them, and the tables above the set.
  std::string page = "<html>" + std::string(200000, 'k') + "</html>";  // larger than one chunk
  std::vector<std::uint8_t> page_stored = brotli(page);
  std::vector<std::uint8_t> svg_stored = brotli("<svg/>");
  std::vector<std::uint8_t> broken_stored = bytes_of("not brotli at all");
  // The start is valid but the last 8 bytes are gone, so a decoder runs out of input before the
  // stream ends.
  std::vector<std::uint8_t> truncated_stored = {page_stored.begin(), page_stored.end() - 8};
  // A complete stream with one byte left over: decoding succeeds, yet input remains.
  std::vector<std::uint8_t> trailing_stored = [this] {
    auto stored = svg_stored;
    stored.push_back(0);
    return stored;
  }();
  // The keys stand in byte order: '-' (0x2D) sorts before '.' (0x2E), which puts "/kabuk.html" at
  // index 2, where the listing test expects it.
  std::vector<app::EmbeddedAsset> assets = {
      {"/bozuk.bin", broken_stored},        {"/kabuk-varlik/a.svg", svg_stored},
      {"/kabuk.html", page_stored},         {"/kesik.html", truncated_stored},
      {"/sonu-fazla.svg", trailing_stored},
  };
  std::vector<std::string_view> global = {"sha256-genel"};
  std::vector<std::string_view> page_only = {"sha256-sayfa"};
  std::vector<app::EmbeddedPageHashes> pages = {{"/kabuk.html", page_only}};
  app::EmbeddedAssets set{app::EmbeddedAssetTable{assets, global, pages}};
};

TEST(EmbeddedAssets, LookupIsAnExactMatchAndDecompresses) {
  Fixture f;
  EXPECT_EQ(f.set.lookup("/kabuk.html"), bytes_of(f.page));
  EXPECT_EQ(f.set.lookup("/kabuk-varlik/a.svg"), bytes_of("<svg/>"));
  for (std::string_view key : {"kabuk.html", "/KABUK.HTML", "/kabuk.html/", "/index.html", "", "/",
                               "/kabuk-varlik/", "/kabuk-varlik/a.sv"}) {
    EXPECT_FALSE(f.set.lookup(key)) << key;
  }
}

TEST(EmbeddedAssets, BrokenStreamsAnswerNone) {
  Fixture f;
  EXPECT_FALSE(f.set.lookup("/bozuk.bin"));
  EXPECT_FALSE(f.set.lookup("/kesik.html"));
  EXPECT_FALSE(f.set.lookup("/sonu-fazla.svg"));
}

TEST(EmbeddedAssets, ListingGivesStoredBytesAndHashesAreForwarded) {
  Fixture f;
  auto listing = f.set.list();
  ASSERT_EQ(listing.size(), f.assets.size());
  EXPECT_EQ(listing[2].key, "/kabuk.html");
  // Comparing addresses, not contents, shows that the listing points at the stored compressed
  // bytes themselves.
  EXPECT_EQ(listing[2].bytes.data(), f.page_stored.data());
  EXPECT_EQ(listing[2].bytes.size(), f.page_stored.size());
  // Global hashes come first, then the page's own; a key without an entry of its own gets the
  // global ones alone.
  EXPECT_EQ(f.set.page_hashes("/kabuk.html"),
            (std::vector<std::string>{"sha256-genel", "sha256-sayfa"}));
  EXPECT_EQ(f.set.page_hashes("/kesik.html"), (std::vector<std::string>{"sha256-genel"}));
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KabukAssets, HoldsEveryFileOfTheLauncherFolder) {
  const fs::path kabuk = fs::path(QM_SOURCE_DIR) / "kabuk";
  app::EmbeddedAssets set(app::kabuk_assets());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kabuk)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), kabuk).generic_string();
    std::string expected = read_file(entry.path());
    if (key == "/kabuk.html") {
      // The page learns the API server's address at build time.
      const std::string token = "@QM_API_SERVER@";
      // Each search starts again from the front, so the address put in must not contain the token,
      // or the loop would never end.
      for (auto pos = expected.find(token); pos != std::string::npos; pos = expected.find(token))
        expected.replace(pos, token.size(), build_settings::api_server);
    }
    auto bytes = set.lookup(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("@QM_API_SERVER@"), std::string::npos);
    EXPECT_TRUE(*bytes == bytes_of(expected)) << key;
  }
  EXPECT_GE(files, 1u);
  // The loop found each file in the set; equal counts then show that the set holds nothing else.
  EXPECT_EQ(set.list().size(), files);
  EXPECT_TRUE(set.page_hashes("/kabuk.html").empty());
  EXPECT_FALSE(set.lookup("/index.html"));
}

}  // namespace
