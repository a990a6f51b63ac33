/*
 * Exercises the file helpers on real files, folders and pipes: reading with a size cap, replacing
 * content, writing to a descriptor, owning a descriptor and flushing to disk. Tests that need
 * files work in a temporary folder of their own. Failures are mostly compared as full text, the
 * system's message with its errno number, so a change of that wording breaks these tests.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "files.h"
#include "temp_dir.h"

namespace {

// Folds both outcomes into one string. The "ok: " prefix keeps a successful read of an empty file,
// "ok: ", apart from an error.
std::string error_of(const base::Result<std::string>& result) {
  return result.ok() ? "ok: " + *result : result.error();
}

TEST(ReadWholeFile, ReadsUpToTheCapAndRefusesMoreOrOtherKinds) {
  qm_test::TempDir dir;
  const auto path = dir.path() / "f";
  const std::string large(200 * 1024 + 7, 'x');  // more than one read chunk
  qm_test::write_file(path, large);

  // The cap is inclusive: the file has 204807 bytes, so a cap of 204807 reads it and 204806
  // refuses it.
  auto whole = base::read_whole_file(path, large.size());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, large);
  EXPECT_EQ(error_of(base::read_whole_file(path, large.size() - 1)),
            "File too large (os error 27)");

  qm_test::write_file(path, "");
  EXPECT_EQ(error_of(base::read_whole_file(path, 0)), "ok: ");
  qm_test::write_file(path, "a");
  EXPECT_EQ(error_of(base::read_whole_file(path, 0)), "File too large (os error 27)");

  EXPECT_EQ(error_of(base::read_whole_file(dir.path() / "missing", 10)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(base::read_whole_file(dir.path(), 10)), "Is a directory (os error 21)");
  // A FIFO without a writer would block a plain open for ever.
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(base::read_whole_file(fifo, 10)), "Invalid argument (os error 22)");
}

TEST(WriteWholeFile, ReplacesTheContentAndReportsFailures) {
  qm_test::TempDir dir;
  const auto path = dir.path() / "f";
  qm_test::write_file(path, "a much longer old content");
  // The new text is shorter than the old, so content that was not cut off would show up after
  // "new".
  ASSERT_TRUE(base::write_whole_file(path, "new", true).ok());
  EXPECT_EQ(qm_test::read_file(path), "new");

  auto failed = base::write_whole_file(dir.path() / "no" / "f", "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(WriteAll, FinishesShortWritesAndAnswersTheErrno) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  base::UniqueFd read_end(pipe_fds[0]);
  base::UniqueFd write_end(pipe_fds[1]);
  // Larger than the pipe's buffer: the writer needs several writes while a reader drains.
  const std::string bytes(1024 * 1024, 'z');
  std::string got;
  // The reader needs its own thread: once the pipe is full, write_all blocks until somebody drains
  // it.
  std::thread reader([&] {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(base::write_all(write_end.get(), bytes), 0);
  // Closing the write end gives the reader its end of file; without it the join below would wait
  // for ever. After the join, got can be read without a race.
  write_end.reset();
  reader.join();
  EXPECT_EQ(got, bytes);

  EXPECT_EQ(base::write_all(-1, "x"), EBADF);
}

TEST(UniqueFd, OwnsOneDescriptor) {
  qm_test::TempDir dir;
  base::UniqueFd a(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(a);
  const int raw = a.get();
  base::UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);
  EXPECT_EQ(b.close_now(), 0);
  EXPECT_FALSE(b);
  // Closing an empty owner is a no-op that answers 0, not EBADF.
  EXPECT_EQ(b.close_now(), 0);
  // Closed for real: the number no longer names an open descriptor.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(Sync, FlushesAFolderAndItsFileSystemOrSaysWhyNot) {
  qm_test::TempDir dir;
  EXPECT_TRUE(base::sync_folder(dir.path()).ok());
  EXPECT_TRUE(base::sync_file_system(dir.path()).ok());
  auto missing = base::sync_folder(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
