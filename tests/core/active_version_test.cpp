/*
 * Checks how the active version is read from the `.etkin` marker in a game's root folder. A table
 * of marker contents runs against one set of prepared version folders, and each case expects
 * either a name with its folder or no version. Separate tests cover a marker or root that does not
 * exist and a marker that is itself a folder.
 */
#include "core/install/active_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// ofstream creates the file but not its folders, so these come first.
void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct EtkinCase {
  const char* label;
  std::string etkin;                // bytes of ".etkin"
  std::optional<std::string> name;  // expected active version
};

// GoogleTest finds this overload by argument type and prints the label instead of the struct's raw
// bytes.
void PrintTo(const EtkinCase& c, std::ostream* os) { *os << c.label; }

class ReadActiveVersion : public ::testing::TestWithParam<EtkinCase> {};

TEST_P(ReadActiveVersion, ReadsTheMarker) {
  qm_test::TempDir root;
  // Installed versions the marker may name.
  write_file(root.path() / "1.0.3" / "index.html", "<p>1.0.3</p>");
  // Has a proper page, so only its leading dot can be the reason for refusing it.
  write_file(root.path() / ".x" / "index.html", "<p>hidden</p>");
  fs::create_directories(root.path() / "bos");                    // no index.html
  fs::create_directories(root.path() / "klasor" / "index.html");  // index.html is a folder
  write_file(root.path() / core::active_version_file, GetParam().etkin);

  auto active = core::read_active_version(root.path());
  if (!GetParam().name) {
    EXPECT_FALSE(active.has_value());
    return;
  }
  ASSERT_TRUE(active.has_value());
  // The name is compared after trimming: "  1.0.3 \r\n" must give "1.0.3", while " .x" becomes
  // ".x" and is refused.
  EXPECT_EQ(active->name, *GetParam().name);
  EXPECT_EQ(active->folder, root.path() / *GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadActiveVersion,
    ::testing::Values(EtkinCase{"plain", "1.0.3", "1.0.3"},
                      EtkinCase{"line_feed", "1.0.3\n", "1.0.3"},
                      EtkinCase{"spaces_around", "  1.0.3 \r\n", "1.0.3"},
                      EtkinCase{"unicode_space_around",
                                "\xC2\xA0"
                                "1.0.3\xE3\x80\x80",
                                "1.0.3"},
                      EtkinCase{"trimmed_text_begins_with_dot", " .x", std::nullopt},
                      EtkinCase{"space_inside", "1.0 .3", std::nullopt},
                      EtkinCase{"no_index_html", "bos", std::nullopt},
                      EtkinCase{"index_html_is_a_folder", "klasor", std::nullopt},
                      EtkinCase{"version_not_installed", "2.0.0", std::nullopt},
                      EtkinCase{"not_utf8", "1.0.3\xFF", std::nullopt},
                      EtkinCase{"traversal", "../1.0.3", std::nullopt},
                      EtkinCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadActiveVersionFiles, MissingMarkerOrMissingRootGivesNone) {
  qm_test::TempDir root;
  // A complete version is installed, yet without a marker it must not be picked by itself.
  write_file(root.path() / "1.0.3" / "index.html", "<p>1.0.3</p>");
  EXPECT_FALSE(core::read_active_version(root.path()));
  EXPECT_FALSE(core::read_active_version(root.path() / "yok"));
}

TEST(ReadActiveVersionFiles, MarkerThatIsAFolderGivesNone) {
  qm_test::TempDir root;
  write_file(root.path() / "1.0.3" / "index.html", "<p>1.0.3</p>");
  fs::create_directories(root.path() / ".etkin");
  EXPECT_FALSE(core::read_active_version(root.path()));
}

}  // namespace
