/*
 * Builds zip archives in a temporary folder, unpacks them with core::unpack_package and checks the
 * staging folder, the returned error text and the progress events. The input is either a package
 * path or a PartStream opened over one or more files, and some calls also set the number of
 * workers and the function that starts their threads. A RecordingSink collects the events where a
 * test looks at them, and a null sink is accepted too. Tests that repeat a successful unpack
 * remove the staging folder first, so that a file left by the previous run cannot pass for a new
 * one.
 */
#include "core/install/unpack_package.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "core/install/activation.h"
#include "core/install/part_stream.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"

namespace {

using install_test::read_file;
using install_test::write_file;

// The paths are built from dir, so dir has to stay declared before them. Nothing here creates the
// "oyun" folder above staging: the unpack has to make the missing parents itself.
class UnpackPackage : public testing::Test {
 protected:
  install_test::TempDir dir;
  install_test::RecordingSink sink;
  std::filesystem::path package = dir.path() / "paket.indiriliyor";
  std::filesystem::path staging = dir.path() / "oyun" / "1.0.aciliyor";
};

TEST_F(UnpackPackage, WritesFilesAndFoldersOfARealArchive) {
  std::filesystem::path tree = dir.path() / "tree";
  write_file(tree / "index.html", "<html>oyun</html>");
  write_file(tree / "js" / "oyun.js", std::string(300000, 'x'));  // several copy chunks
  std::filesystem::create_directories(tree / "bos");
  install_test::zip_folder(tree, package);

  auto result = core::unpack_package(&sink, package, staging);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(staging / "index.html"), "<html>oyun</html>");
  EXPECT_EQ(read_file(staging / "js" / "oyun.js"), std::string(300000, 'x'));
  EXPECT_TRUE(std::filesystem::is_directory(staging / "bos"));
  // The first event goes out with a total of 1, before the real number of entries is reported.
  auto first = sink.progress("aciliyor").at(0);
  EXPECT_EQ(first, nlohmann::json::parse(R"({"asama":"aciliyor","inen":0,"toplam":1,"yuzde":0})"));
}

TEST_F(UnpackPackage, SkipsNamesThatLeaveTheStagingFolder) {
  // Staging lies two levels below the temp folder, so "../kacak.txt" and "klasor/../../kacak2.txt"
  // would both land in "oyun", beside staging. "klasor/../dosya.txt" climbs back no further than
  // staging itself and is kept as "dosya.txt". A bad name costs its own entry and does not fail
  // the unpack.
  install_test::zip_entries(package, {{"../kacak.txt", "x"},
                                      {"/kok.txt", "x"},
                                      {"c:/surucu.txt", "x"},
                                      {"\\\\sunucu\\pay\\ag.txt", "x"},
                                      {"klasor/../../kacak2.txt", "x"},
                                      {"klasor/../dosya.txt", "icerde"},
                                      {"index.html", "sayfa"}});

  auto result = core::unpack_package(&sink, package, staging);
  ASSERT_TRUE(result.ok()) << result.error();
  // No "klasor" here: the ".." is resolved in the name, without creating the folder that it
  // cancels.
  EXPECT_EQ(install_test::list_names(staging),
            (std::vector<std::string>{"dosya.txt", "index.html"}));
  EXPECT_EQ(read_file(staging / "dosya.txt"), "icerde");
  // nothing landed beside the staging folder or above the temp folder
  EXPECT_EQ(install_test::list_names(staging.parent_path()),
            (std::vector<std::string>{"1.0.aciliyor"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kacak.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kacak2.txt"));
}

TEST_F(UnpackPackage, ReadsAnArchiveSplitAcrossPartFilesOnSeveralWorkers) {
  std::filesystem::path tree = dir.path() / "tree";
  for (int i = 0; i < 200; ++i) {
    // Size and letter both follow from i, so the check below can rebuild each content: f199 goes
    // to d3 with 1000 + 199 * 53 = 11547 bytes of 'r'.
    write_file(tree / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)),
               std::string(1000 + i * 53, static_cast<char>('a' + i % 26)));
  }
  install_test::zip_folder(tree, package);
  // Parts cut at uneven places, one of them empty, like the download's six ranges.
  const std::string bytes = read_file(package);
  // The 7-byte first part ends inside the first entry's header, the repeated third makes the empty
  // part, and the last 22 bytes are the size of a zip end record without a comment. Reads
  // therefore have to cross from one part into the next, and over the empty one.
  const std::size_t cuts[] = {0,           7, bytes.size() / 3, bytes.size() / 3, bytes.size() - 22,
                              bytes.size()};
  std::vector<std::filesystem::path> parts;
  for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
    parts.push_back(dir.path() / ("paket.indiriliyor." + std::to_string(k)));
    write_file(parts.back(), bytes.substr(cuts[k], cuts[k + 1] - cuts[k]));
  }
  auto stream = core::PartStream::open(parts);
  ASSERT_TRUE(stream.ok()) << stream.error();

  // One opened stream serves both rounds, so an unpack must not depend on where an earlier one
  // stopped reading.
  for (std::size_t workers : {1u, 4u}) {
    std::filesystem::remove_all(staging);
    auto result = core::unpack_package(nullptr, **stream, staging, workers);
    ASSERT_TRUE(result.ok()) << result.error();
    for (int i = 0; i < 200; ++i) {
      const auto path = staging / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
      ASSERT_EQ(read_file(path), std::string(1000 + i * 53, static_cast<char>('a' + i % 26)))
          << path << " with " << workers << " workers";
    }
  }
}

TEST_F(UnpackPackage, OfEntriesThatNameOnePathTheLastOneIsWrittenEveryRun) {
  // Enough entries for four workers, and one path named three times (spelt three ways) far
  // apart, so that different workers would take them.
  const std::string spellings[] = {"ortak/veri.bin", "ortak/./veri.bin", "x/../ortak/veri.bin"};
  std::vector<std::string> contents;
  std::vector<std::pair<std::string, std::string>> entries{{"index.html", "sayfa"}};
  for (int i = 0; i < 90; ++i) {
    // True for i = 5, 35 and 65, which puts the three spellings at entries 6, 37 and 68 of 94.
    if (i % 30 == 5) {
      // Letters (the zip helper takes text) that do not repeat, so each takes a while to write.
      std::string letters = install_test::noise(300000, static_cast<unsigned>(i));
      // The cast to unsigned char keeps the remainder from going negative where char is signed:
      // byte 200 gives 200 % 26 = 18, the letter 's'.
      for (char& c : letters) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
      contents.push_back(std::move(letters));
      // The content was pushed just before, so size() - 1 is 0 for the first spelling and 2 for
      // the last.
      entries.emplace_back(spellings[contents.size() - 1], contents.back());
    }
    entries.emplace_back("d/f" + std::to_string(i),
                         std::string(2000, static_cast<char>('a' + i % 26)));
  }
  install_test::zip_entries(package, entries);
  auto stream = core::PartStream::open({package});
  ASSERT_TRUE(stream.ok()) << stream.error();

  // A wrong order between workers would show up in some runs and not in others, so one pass would
  // prove little.
  for (int run = 0; run < 20; ++run) {
    std::filesystem::remove_all(staging);
    ASSERT_TRUE(core::unpack_package(nullptr, **stream, staging, 4).ok());
    ASSERT_EQ(read_file(staging / "ortak" / "veri.bin"), contents.back()) << "run " << run;
  }
}

// Thread starts the system refuses: every one, or every one after the first.
int threads_allowed = 0;
// Stands in for the std::thread constructor and fails the way it does, with a std::system_error
// carrying EAGAIN. Each successful start uses up one of threads_allowed.
std::thread refusing_start(std::function<void()> work) {
  if (threads_allowed <= 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
  --threads_allowed;
  return std::thread(std::move(work));
}

TEST_F(UnpackPackage, WhenThreadsCannotBeStartedTheOnesThatWereDoTheWork) {
  std::filesystem::path tree = dir.path() / "tree";
  for (int i = 0; i < 200; ++i) {
    write_file(tree / ("f" + std::to_string(i)),
               std::string(500 + i, static_cast<char>('a' + i % 26)));
  }
  install_test::zip_folder(tree, package);
  // Four workers are asked for. With 0 no thread starts, so the calling thread has to unpack
  // everything; with 1 the first start succeeds and a later one throws, which must neither fail
  // the unpack nor lose entries.
  for (int allowed : {0, 1}) {
    SCOPED_TRACE(std::to_string(allowed) + " threads started");
    // Set again for each round, because the starts count it down.
    threads_allowed = allowed;
    std::filesystem::remove_all(staging);
    auto result = core::unpack_package(nullptr, package, staging, 4, refusing_start);
    ASSERT_TRUE(result.ok()) << result.error();
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(read_file(staging / ("f" + std::to_string(i))),
                std::string(500 + i, static_cast<char>('a' + i % 26)));
    }
  }
}

TEST_F(UnpackPackage, ReportsProgressEveryFiftyFileEntries) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 120; ++i) entries.emplace_back("d" + std::to_string(i) + ".txt", "x");
  install_test::zip_entries(package, entries);

  ASSERT_TRUE(core::unpack_package(&sink, package, staging).ok());
  std::vector<nlohmann::json> events = sink.progress("aciliyor");
  ASSERT_EQ(events.size(), 4u);
  // Columns are done, total and percent, the percent rounded down: 50 * 100 / 120 = 41 and 100 *
  // 100 / 120 = 83. The total is 1 until the entries are counted, and no event follows for the
  // last 20 files.
  const std::uint64_t expected[][3] = {{0, 1, 0}, {0, 120, 0}, {50, 120, 41}, {100, 120, 83}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["inen"], expected[i][0]) << i;
    EXPECT_EQ(events[i]["toplam"], expected[i][1]) << i;
    EXPECT_EQ(events[i]["yuzde"], expected[i][2]) << i;
  }
}

TEST_F(UnpackPackage, FolderEntriesSendNoProgressAndThePlacementWantsAnEntryPage) {
  install_test::zip_entries(package, {{"a/", ""}, {"a/b/", ""}});
  ASSERT_TRUE(core::unpack_package(&sink, package, staging).ok());
  // The one event is the opening one; without file entries even the event with the real total is
  // left out.
  EXPECT_EQ(sink.progress("aciliyor").size(), 1u);

  // An archive without index.html unpacks without error, so this separate step is what rejects it.
  // On failure it removes both the staging folder and the downloaded package.
  auto placed = core::require_entry_page(dir.path(), staging);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(), "paket eksik: index.html yok");
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_FALSE(std::filesystem::exists(package));
}

TEST_F(UnpackPackage, EncryptedEntryFailsWithTheZipReadersText) {
  std::filesystem::path tree = dir.path() / "tree";
  write_file(tree / "index.html", "gizli");
  install_test::zip_folder(tree, package, "secret");

  auto result = core::unpack_package(&sink, package, staging);
  ASSERT_FALSE(result.ok());
  // The archive itself opens; the error comes from reading the entry, hence the "zip girdisi"
  // prefix and not "zip bozuk".
  EXPECT_EQ(result.error(), "zip girdisi: No password provided");
}

TEST_F(UnpackPackage, PackageThatIsMissingOrNoArchive) {
  // The package has not been written yet at this point.
  auto missing = core::unpack_package(&sink, package, staging);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "paket acilamadi: No such file or directory (os error 2)");

  write_file(package, "bu bir zip degil");
  auto broken = core::unpack_package(&sink, package, staging);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "zip bozuk: Not a zip archive");
  // Neither failure gets as far as creating the staging folder.
  EXPECT_FALSE(std::filesystem::exists(staging));
}

TEST_F(UnpackPackage, FileThatCannotBeCreatedEndsTheUnpack) {
  // "a" is first unpacked as a file, so the folder "a/" cannot be made for the second entry.
  install_test::zip_entries(package, {{"a", "dosya"}, {"a/b.txt", "x"}});
  auto result = core::unpack_package(&sink, package, staging);
  ASSERT_FALSE(result.ok());
  // rfind with position 0 tests the prefix alone, since the rest of the text depends on the
  // system's error.
  EXPECT_EQ(result.error().rfind("klasor: ", 0), 0u) << result.error();
  EXPECT_EQ(read_file(staging / "a"), "dosya");  // what was written stays
}

}  // namespace
