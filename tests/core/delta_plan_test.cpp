/*
 * Checks the planner that sorts the files of a new version into those already in the staging
 * folder, those to take over from the installed version and those to download. The table runs each
 * situation twice, once for a status display that compares lengths only and once for an install
 * that may hash installed files. Helpers write real files and a stored list into a temporary
 * folder, so the planner reads what it would meet on disk. Further tests cover order, byte totals,
 * overflow, repeated paths and hashing of large files.
 */
#include "core/list/delta_plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string sha(const std::string& bytes) { return core::sha256_hex(bytes).value(); }

// Size and hash come from the same content, so the entry describes a file that can really exist;
// cases that need a contradiction alter one field by hand.
core::ListEntry entry_for(const std::string& path, const std::string& content) {
  return core::ListEntry{path, content.size(), sha(content)};
}

// The stored list of an installed version, as its ".qm-liste.json" holds it.
void write_installed_list(const fs::path& folder, const std::vector<core::ListEntry>& entries) {
  // Each entry becomes an array of three in the order path, size, hash, and the whole list sits
  // under one key. Tests that write a list depend on the planner accepting this shape, since a
  // refused list counts as none.
  nlohmann::json files = nlohmann::json::array();
  for (const auto& e : entries) files.push_back({e.path, e.size, e.sha256});
  write_file(folder / core::installed_list_file, nlohmann::json{{"dosyalar", files}}.dump());
}

constexpr const char* kFile = "data/file.bin";
// This and the next text are both 16 bytes long, so a comparison of lengths cannot tell them apart
// and only a hash or a stored list can.
const std::string kNew = "new content 1234";         // the new version's file
const std::string kSameLength = "old content 1234";  // same length, other content
const std::string kOtherLength = "short";
const std::string kIndex = "<html></html>";

// InPlace means that the plan names the file in neither of its two lists.
enum class Outcome { InPlace, Reuse, Download };

// What the installed version's ".qm-liste.json" says about kFile.
enum class InstalledList {
  None,       // no file
  SameEntry,  // the new list's size and hash
  OtherHash,  // the new list's size, another hash
  OtherSize,  // another size, the new list's hash
  NotListed,  // the list names only index.html
  Refused,    // a file that parse_file_list refuses
};

// One situation on disk with the decision expected in each mode. The two outcomes differ only
// where no usable installed list exists and the installed file has the right length but other
// content.
struct PlanCase {
  const char* name;
  std::optional<std::string> staging;  // kFile's content in the staging folder
  bool has_installed_folder;
  std::optional<std::string> installed;  // kFile's content in the installed folder
  InstalledList installed_list;
  Outcome for_status;   // hash_when_unlisted false
  Outcome for_install;  // hash_when_unlisted true
};

// Downloads are searched first, so a path wrongly put in both lists shows up as a download.
Outcome outcome_of(const core::DeltaPlan& plan, const std::string& path) {
  for (const auto& d : plan.downloads) {
    if (d.path == path) return Outcome::Download;
  }
  for (const auto& r : plan.reuse) {
    if (r.path == path) return Outcome::Reuse;
  }
  return Outcome::InPlace;
}

// The rows follow the order of the checks. A staging file of the right length settles the matter
// without hashing. Otherwise the installed file must exist with the right length, and a readable
// installed list must then agree on both size and hash. Only without such a list does the mode
// matter: for "old content 1234" against "new content 1234", status sees 16 bytes on both sides
// and reuses, while install hashes and downloads.
const PlanCase kPlanCases[] = {
    {"staging file of the right length but other content is in place", kSameLength, false,
     std::nullopt, InstalledList::None, Outcome::InPlace, Outcome::InPlace},
    {"staging file of another length is looked at again", kOtherLength, true, kNew,
     InstalledList::None, Outcome::Reuse, Outcome::Reuse},
    {"no installed version: download", std::nullopt, false, std::nullopt, InstalledList::None,
     Outcome::Download, Outcome::Download},
    {"installed file missing: download", std::nullopt, true, std::nullopt, InstalledList::SameEntry,
     Outcome::Download, Outcome::Download},
    {"installed file of another length: download", std::nullopt, true, kOtherLength,
     InstalledList::None, Outcome::Download, Outcome::Download},
    {"installed list agrees: reuse", std::nullopt, true, kNew, InstalledList::SameEntry,
     Outcome::Reuse, Outcome::Reuse},
    {"installed list with another hash: download though length and content match", std::nullopt,
     true, kNew, InstalledList::OtherHash, Outcome::Download, Outcome::Download},
    {"installed list with another size: download", std::nullopt, true, kNew,
     InstalledList::OtherSize, Outcome::Download, Outcome::Download},
    {"installed list without the path: download", std::nullopt, true, kNew,
     InstalledList::NotListed, Outcome::Download, Outcome::Download},
    {"installed list is trusted over content: reuse without hashing", std::nullopt, true,
     kSameLength, InstalledList::SameEntry, Outcome::Reuse, Outcome::Reuse},
    {"no installed list, equal length, other content: status trusts, install hashes", std::nullopt,
     true, kSameLength, InstalledList::None, Outcome::Reuse, Outcome::Download},
    {"no installed list, same content: both reuse", std::nullopt, true, kNew, InstalledList::None,
     Outcome::Reuse, Outcome::Reuse},
    {"refused installed list counts as none", std::nullopt, true, kSameLength,
     InstalledList::Refused, Outcome::Reuse, Outcome::Download},
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, DecidesTheFileAsTheOrderOfChecksSays) {
  const PlanCase& c = GetParam();
  SCOPED_TRACE(c.name);
  qm_test::TempDir dir;
  const fs::path staging = dir.path() / "2.0.aciliyor";
  const fs::path installed = dir.path() / "1.0";
  fs::create_directories(staging);
  // Created in every case, even where the planner is not told about it, so that writing a list or
  // a file there cannot fail for want of a folder.
  fs::create_directories(installed);
  // index.html is in place in every case, so only kFile decides what the plan holds.
  write_file(staging / "index.html", kIndex);
  if (c.staging) write_file(staging / kFile, *c.staging);
  if (c.installed) write_file(installed / kFile, *c.installed);

  const core::ListEntry index = entry_for("index.html", kIndex);
  const core::ListEntry file = entry_for(kFile, kNew);
  switch (c.installed_list) {
    case InstalledList::None:
      break;
    case InstalledList::SameEntry:
      write_installed_list(installed, {index, file});
      break;
    case InstalledList::OtherHash:
      write_installed_list(installed, {index, {kFile, file.size, sha("something else")}});
      break;
    case InstalledList::OtherSize:
      // The file on disk still has 16 bytes and the right content; only the list says 17, which is
      // enough to force a download.
      write_installed_list(installed, {index, {kFile, file.size + 1, file.sha256}});
      break;
    case InstalledList::NotListed:
      write_installed_list(installed, {index});
      break;
    case InstalledList::Refused:
      // The path leaves the folder, so the whole list is refused. Had it been accepted, kFile
      // would be missing from it and both modes would download; the expected reuse in status mode
      // shows that it was dropped.
      write_installed_list(installed, {index, {"../escape", file.size, file.sha256}});
      break;
  }

  const core::Liste list{{index, file}};
  // Stays empty when there is no installed version, which differs from a folder that exists but
  // lacks the file.
  std::optional<fs::path> installed_arg;
  if (c.has_installed_folder) installed_arg = installed;

  // The same files serve both rounds, as planning is expected to change nothing on disk.
  for (bool hash_when_unlisted : {false, true}) {
    SCOPED_TRACE(hash_when_unlisted ? "install (hashes)" : "status (lengths only)");
    const core::DeltaPlan plan =
        core::plan_delta_update(list, staging, installed_arg, hash_when_unlisted);
    const Outcome expected = hash_when_unlisted ? c.for_install : c.for_status;
    EXPECT_EQ(outcome_of(plan, kFile), expected);
    EXPECT_EQ(outcome_of(plan, "index.html"), Outcome::InPlace);
    // Only downloads count towards the total: 16 bytes for kFile, or 0 when it is reused or in
    // place.
    EXPECT_EQ(plan.download_bytes, expected == Outcome::Download ? kNew.size() : 0u);
    if (expected == Outcome::Reuse) {
      ASSERT_EQ(plan.reuse.size(), 1u);
      EXPECT_EQ(plan.reuse[0].source, installed / kFile);
    }
    if (expected == Outcome::Download) {
      ASSERT_EQ(plan.downloads.size(), 1u);
      EXPECT_EQ(plan.downloads[0].sha256, file.sha256);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanTable, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the descriptive text goes into the trace instead.
                           return "case" + std::to_string(info.index);
                         });

TEST(PlanDeltaUpdate, KeepsListOrderAndSumsTheDownloads) {
  qm_test::TempDir dir;
  // Never created here: a staging folder that does not exist simply has no file in place.
  const fs::path staging = dir.path() / "2.0.aciliyor";
  const fs::path installed = dir.path() / "1.0";
  write_file(installed / "b.js", "same");
  write_file(installed / "index.html", "old page");
  // The stored list matches the installed files, so index.html is downloaded because its new
  // version differs, and b.js can be reused.
  write_installed_list(installed, {entry_for("index.html", "old page"), entry_for("b.js", "same")});

  const core::Liste list{{entry_for("z.png", std::string(300, 'z')),
                          entry_for("index.html", "new page, longer"), entry_for("b.js", "same"),
                          entry_for("a/c.css", std::string(7, 'c'))}};
  const core::DeltaPlan plan = core::plan_delta_update(list, staging, installed, true);

  std::vector<std::string> downloads;
  for (const auto& d : plan.downloads) downloads.push_back(d.path);
  EXPECT_EQ(downloads, (std::vector<std::string>{"z.png", "index.html", "a/c.css"}));
  // The reused b.js adds nothing, so the sum is 323 bytes.
  EXPECT_EQ(plan.download_bytes, 300u + 16u + 7u);
  ASSERT_EQ(plan.reuse.size(), 1u);
  EXPECT_EQ(plan.reuse[0].path, "b.js");
}

TEST(PlanDeltaUpdate, EveryFileUnchangedNeedsNoDownload) {
  qm_test::TempDir dir;
  const fs::path installed = dir.path() / "1.0";
  const std::vector<core::ListEntry> entries{entry_for("index.html", kIndex),
                                             entry_for("js/app.js", "code")};
  write_file(installed / "index.html", kIndex);
  write_file(installed / "js/app.js", "code");
  write_installed_list(installed, entries);

  // The files are all reused even though the staging folder is still empty; taking them over is a
  // later step than planning.
  const core::DeltaPlan plan =
      core::plan_delta_update(core::Liste{entries}, dir.path() / "2.0.aciliyor", installed, true);
  EXPECT_TRUE(plan.downloads.empty());
  EXPECT_EQ(plan.download_bytes, 0u);
  EXPECT_EQ(plan.reuse.size(), 2u);
}

TEST(PlanDeltaUpdate, SizesThatWouldOverflowSaturate) {
  qm_test::TempDir dir;
  // With plain 64-bit addition the total would wrap round to 3, and a huge update would look tiny.
  const core::Liste list{{{"index.html", UINT64_MAX - 1, sha("a")}, {"b", 5, sha("b")}}};
  const core::DeltaPlan plan =
      core::plan_delta_update(list, dir.path() / "x.aciliyor", std::nullopt, false);
  EXPECT_EQ(plan.downloads.size(), 2u);
  EXPECT_EQ(plan.download_bytes, UINT64_MAX);
}

// Two entries for one path would be two jobs writing one temporary file: the path is
// planned once, from its last entry, whether it is a download or a take-over.
TEST(PlanDeltaUpdate, APathListedTwiceIsPlannedOnceFromItsLastEntry) {
  qm_test::TempDir dir;
  const fs::path installed = dir.path() / "1.0";
  write_file(installed / "kept.js", "same");
  const core::Liste list{{entry_for("a.bin", "first"), entry_for("kept.js", "same"),
                          entry_for("a.bin", "second, longer"), entry_for("kept.js", "same")}};
  const core::DeltaPlan plan =
      core::plan_delta_update(list, dir.path() / "2.0.aciliyor", installed, true);

  ASSERT_EQ(plan.downloads.size(), 1u);
  EXPECT_EQ(plan.downloads[0].sha256, sha("second, longer"));
  // Counts 14 bytes, not 19: the size of the replaced first entry must not stay in the total.
  EXPECT_EQ(plan.download_bytes, std::string("second, longer").size());
  ASSERT_EQ(plan.reuse.size(), 1u);
  EXPECT_EQ(plan.reuse[0].path, "kept.js");
}

// An installed file hashed by the install is read in chunks: a file spanning several
// 1 MiB chunks hashes to the same value as in one piece.
TEST(PlanDeltaUpdate, HashesAFileLargerThanOneChunk) {
  qm_test::TempDir dir;
  const fs::path installed = dir.path() / "1.0";
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so the chunks differ from
  // one another and a skipped or repeated chunk would change the hash.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(installed / "big.bin", big);
  std::string changed = big;
  // Flipping one bit keeps the length, so only hashing the content can reveal the change.
  changed[2 * 1024 * 1024 + 5] ^= 1;  // differs only in the third chunk

  const core::Liste same{{entry_for("big.bin", big)}};
  const core::Liste other{{entry_for("big.bin", changed)}};
  const fs::path staging = dir.path() / "2.0.aciliyor";
  // No installed list is written, so the last argument must be true for the file to be hashed at
  // all; with false, both plans would reuse it on length alone.
  EXPECT_EQ(core::plan_delta_update(same, staging, installed, true).reuse.size(), 1u);
  EXPECT_EQ(core::plan_delta_update(other, staging, installed, true).downloads.size(), 1u);
}

}  // namespace
