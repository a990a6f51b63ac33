/*
 * Checks which list texts core::parse_file_list accepts and which error text it gives for the
 * others. Small JSON documents are built as strings, parsed, and reduced by error_of to one
 * string, so a table row needs just a text and its expected outcome. The opening words of an error
 * tell three failures apart: the JSON does not fit the record (liste cozulemedi), an entry breaks
 * a path or hash rule (liste guvensiz), or no index.html entry exists (liste eksik). Two more
 * tests look at the parsed entries themselves.
 */
#include "core/list/file_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string good_hash(64, 'e');

std::string error_of(const base::Result<core::Liste>& result) {
  return result.ok() ? "ok" : result.error();
}

// A list holding "index.html" and one more entry.
std::string list_with(const std::string& path, const std::string& hash) {
  // The index.html entry satisfies the entry-page rule, so the verdict depends on the second entry
  // alone. nlohmann makes an object of a braced list of pairs that start with a string; the
  // entries have three elements and stay arrays. dump() escapes control characters, so a newline
  // in the path reaches the parser as a JSON escape.
  nlohmann::json list = {
      {"dosyalar", nlohmann::json::array({{"index.html", 1, good_hash}, {path, 2, hash}})}};
  return list.dump();
}

TEST(ParseFileList, EntryPathsAndHashes) {
  struct Case {
    std::string path;
    std::string hash;
    bool safe;
  };
  const std::string two_byte_char = "\xc3\xa7";  // ç
  std::string two_hundred_chars;
  for (int i = 0; i < 200; ++i) two_hundred_chars += two_byte_char;
  // A path may have 511 bytes but not 512. Segments between slashes are judged whole: a/..b/c
  // passes because its middle segment is not exactly two dots, while a/../b fails. A tab passes,
  // but NUL, newline and carriage return do not. The hash must have 64 characters, and neither an
  // upper-case E nor a g may stand in it.
  const Case cases[] = {
      {"js/main.js", good_hash, true},
      {"a/..b/c", good_hash, true},
      {".etkin", good_hash, true},
      {"..a/.gizli", good_hash, true},
      {std::string(511, 'x'), good_hash, true},
      {two_hundred_chars, good_hash, true},  // 400 bytes
      {"", good_hash, false},
      {std::string(512, 'x'), good_hash, false},
      {"a//b", good_hash, false},
      {"a/", good_hash, false},
      {"/a", good_hash, false},
      {"./a", good_hash, false},
      {"a/./b", good_hash, false},
      {"a/../b", good_hash, false},
      {"..", good_hash, false},
      {"a\\b", good_hash, false},
      {"c:b", good_hash, false},
      // JSON's \u0000 escape and raw control characters carried into the path
      {std::string("js/a\0.js", 9), good_hash, false},
      {std::string("\0", 1), good_hash, false},
      {"js/a\n.js", good_hash, false},
      {"js/a\r.js", good_hash, false},
      {"js/a\t.js", good_hash, true},
      {"js/main.js", std::string(63, 'e'), false},
      {"js/main.js", std::string(65, 'e'), false},
      {"js/main.js", "E" + std::string(63, 'e'), false},
      {"js/main.js", "g" + std::string(63, 'e'), false},
      {"js/main.js", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(core::parse_file_list(list_with(c.path, c.hash))),
              c.safe ? "ok" : "liste guvensiz")
        << "path of " << c.path.size() << " bytes: " << c.path.substr(0, 20) << ", hash "
        << c.hash.substr(0, 4) << " of " << c.hash.size();
  }
}

TEST(ParseFileList, EntryPageRule) {
  struct Case {
    const char* name;
    std::string list;
    const char* error;
  };
  // The path must equal index.html exactly, so a folder in front or a capital letter leaves the
  // entry page missing. Repeating that path is no error, and neither is a size of 0.
  const Case cases[] = {
      {"empty list", R"({"dosyalar":[]})", "liste eksik: index.html"},
      {"nested entry page", R"({"dosyalar":[["oyun/index.html",1,")" + good_hash + R"("]]})",
       "liste eksik: index.html"},
      {"other case", R"({"dosyalar":[["Index.html",1,")" + good_hash + R"("]]})",
       "liste eksik: index.html"},
      {"listed twice",
       R"({"dosyalar":[["index.html",1,")" + good_hash + R"("],["index.html",2,")" + good_hash +
           R"("]]})",
       "ok"},
      // The entry tests run before the entry-page rule.
      {"unsafe entry and no entry page", R"({"dosyalar":[["../x",1,")" + good_hash + R"("]]})",
       "liste guvensiz"},
      {"extra member", R"({"surum":"1","dosyalar":[["index.html",0,")" + good_hash + R"("]]})",
       "ok"},
      {"array form", R"([[["index.html",0,")" + good_hash + R"("]]])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(core::parse_file_list(c.list)), c.error) << c.name;
}

TEST(ParseFileList, ReaderFailures) {
  struct Case {
    std::string list;
    std::string error;
  };
  // Columns count from 1. In the first row the text up to the comma after index.html takes 27
  // bytes, the size is byte 28, and the bracket that ends the entry too early is byte 29. The map
  // row names column 13, the bracket before the brace.
  const Case cases[] = {
      {R"({"dosyalar":[["index.html",1]]})",
       "liste cozulemedi: invalid length 2, expected tuple struct ListEntry with 3 elements at "
       "line 1 column 29"},
      {R"({"dosyalar":[["index.html",1,")" + good_hash + R"(",4]]})",
       "liste cozulemedi: invalid length 4, expected fewer elements in array at line 1 column 98"},
      {R"({"dosyalar":[["index.html",-1,")" + good_hash + R"("]]})",
       "liste cozulemedi: invalid value: integer `-1`, expected u64 at line 1 column 29"},
      {R"({"dosyalar":[{"yol":"index.html"}]})",
       "liste cozulemedi: invalid type: map, expected tuple struct ListEntry at line 1 column 13"},
      {R"({"dosyalar":null})",
       "liste cozulemedi: invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"dosyalar":[],"dosyalar":[]})",
       "liste cozulemedi: duplicate field `dosyalar` at line 1 column 25"},
      {R"({"liste":[]})", "liste cozulemedi: missing field `dosyalar` at line 1 column 12"},
      {R"("dosyalar")",
       "liste cozulemedi: invalid type: string \"dosyalar\", expected struct Liste at line 1 "
       "column 10"},
      {"[]",
       "liste cozulemedi: invalid length 0, expected struct Liste with 1 element at line 1 "
       "column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(core::parse_file_list(c.list)), c.error) << c.list;
}

TEST(ParseFileList, EntriesKeepTheirOrder) {
  // The middle size is 2^64 - 1, the largest unsigned 64-bit value, which a signed or
  // floating-point step on the way would spoil. The entry page stands second to show that it need
  // not come first.
  const auto list = core::parse_file_list(
      R"({"dosyalar":[["b.js",5,")" + good_hash + R"("],["index.html",18446744073709551615,")" +
      std::string(64, '0') + R"("],["a.js",0,")" + good_hash + R"("]]})");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->dosyalar.size(), 3u);
  EXPECT_EQ(list->dosyalar[0].path, "b.js");
  EXPECT_EQ(list->dosyalar[1].size, 18446744073709551615u);
  EXPECT_EQ(list->dosyalar[1].sha256, std::string(64, '0'));
  EXPECT_EQ(list->dosyalar[2].path, "a.js");
}

// Lists of every accepted shape read the same as the general record reader reads them.
TEST(ParseFileList, ReadsEveryAcceptedShapeAsTheRecordReaderDoes) {
  // Every document below includes this entry, because parse_file_list would otherwise refuse it
  // for the missing entry page.
  const std::string entry = R"(["index.html",7,")" + good_hash + R"("])";
  const std::string documents[] = {
      R"({"dosyalar":[)" + entry + "]}",
      "[[" + entry + "]]",
      R"({"once":{"a":[1,{"b":null}],"c":"d"},"dosyalar":[)" + entry +
          R"(],"sonra":[[],{}],"bos":null,"sayi":-1.5})",
      R"({"dosyalar":[["a\u00e7\"\/b",0,")" + good_hash + R"("],)" + entry + "]}",
      R"( { "dosyalar" : [ [ "x" , 18446744073709551615 , ")" + good_hash + R"(" ] , )" + entry +
          " ] } ",
  };
  for (const std::string& document : documents) {
    auto fast = core::parse_file_list(document);
    auto general = core::json::read_text<core::Liste>(document);
    ASSERT_TRUE(fast.ok()) << document << ": " << fast.error();
    ASSERT_TRUE(general.ok()) << document;
    ASSERT_EQ(fast->dosyalar.size(), general->dosyalar.size()) << document;
    for (std::size_t i = 0; i < fast->dosyalar.size(); ++i) {
      EXPECT_EQ(fast->dosyalar[i].path, general->dosyalar[i].path) << document;
      EXPECT_EQ(fast->dosyalar[i].size, general->dosyalar[i].size) << document;
      EXPECT_EQ(fast->dosyalar[i].sha256, general->dosyalar[i].sha256) << document;
    }
  }
  // Nesting past the reader's limit in a skipped member still gets the reader's own error.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') +
                           R"(,"dosyalar":[)" + entry + "]}";
  // rfind starting at 0 can match only at the front, so this checks the prefix and leaves the
  // reader's wording after it open.
  EXPECT_EQ(error_of(core::parse_file_list(deep)).rfind("liste cozulemedi: ", 0), 0u);
}

}  // namespace
