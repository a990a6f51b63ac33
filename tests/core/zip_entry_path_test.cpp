/*
 * Runs core::zip_entry_relative_path over a table of entry names and compares the relative path it
 * returns, or the lack of one, with the expected value. Names are judged as text, with "/" and "\"
 * both taken as separators.
 */
#include "core/install/zip_entry_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  std::string name;
  // An empty string is not the same as none: "a/.." resolves to the top folder itself and is kept.
  std::optional<std::string> expected;  // none: the entry is skipped
};

// Found by GoogleTest through the argument's type, so a failure shows the entry name.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class ZipEntryPath : public testing::TestWithParam<Case> {};

TEST_P(ZipEntryPath, ResolvesOrSkips) {
  const Case& c = GetParam();
  std::optional<std::filesystem::path> got = core::zip_entry_relative_path(c.name);
  if (!c.expected) {
    EXPECT_FALSE(got.has_value()) << "kept as " << got->string();
  } else {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->generic_string(), *c.expected);
  }
}

// For "a/../../evil.txt" the depth goes 1, 0, then below the top, so it is skipped, while
// "a/b/../../c" ends at "c". A single letter before a colon counts as a drive; "ab:c" does not.
INSTANTIATE_TEST_SUITE_P(
    Names, ZipEntryPath,
    testing::Values(Case{"index.html", "index.html"}, Case{"js/oyun.js", "js/oyun.js"},
                    Case{"css\\stil.css", "css/stil.css"}, Case{"klasor/", "klasor"},
                    Case{"a/./b", "a/b"}, Case{"a//b", "a/b"}, Case{"..a/b", "..a/b"},
                    Case{".gizli", ".gizli"}, Case{"ab:c", "ab:c"},
                    // a ".." that stays inside resolves against the part before it
                    Case{"klasor/../dosya.txt", "dosya.txt"}, Case{"a/b/../../c", "c"},
                    Case{"a/..", ""}, Case{"./", ""},
                    // climbing above the top
                    Case{"../evil.txt", std::nullopt}, Case{"a/../../evil.txt", std::nullopt},
                    Case{"..\\evil.txt", std::nullopt}, Case{"..", std::nullopt},
                    // rooted, drive, UNC and device prefixes
                    Case{"/etc/passwd", std::nullopt}, Case{"\\windows\\x", std::nullopt},
                    Case{"c:/x.txt", std::nullopt}, Case{"C:x.txt", std::nullopt},
                    Case{"\\\\server\\share\\x", std::nullopt},
                    Case{"//server/share/x", std::nullopt}, Case{"\\\\?\\c:\\x", std::nullopt},
                    Case{"\\\\.\\pipe\\x", std::nullopt},
                    Case{std::string("a\0b.txt", 7), std::nullopt}));

}  // namespace
