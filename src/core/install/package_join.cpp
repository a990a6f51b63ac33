#include "core/install/package_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/install/activation.h"
#include "core/io_error.h"
#include "core/sha256.h"
#include "core/manifest/signed_texts.h"

namespace core {
namespace {

constexpr std::size_t join_buffer_size = 1024 * 1024;  // one buffer for the whole join

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the close's errno, or 0.
  int close_now() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

std::string_view trim(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::filesystem::path part_path(const std::filesystem::path& root, std::size_t index) {
  return root / (std::string(package_file) + "." + std::to_string(index));
}

}  // namespace

std::filesystem::path package_identity_path(const std::filesystem::path& root) {
  return root / (std::string(package_file) + ".kimlik");
}

base::Result<void> keep_parts_of_package(const std::filesystem::path& root,
                                         std::string_view sha256) {
  const std::filesystem::path identity = package_identity_path(root);
  if (ascii_lower(trim(read_text(identity))) == ascii_lower(sha256)) return {};

  delete_part_files(root);
  Fd fd(::open(identity.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::with_prefix("dosya acilamadi", io_error_text(errno));
  if (!write_all(fd.get(), sha256.data(), sha256.size())) {
    return base::with_prefix("dosya acilamadi", io_error_text(errno));
  }
  if (int error = fd.close_now(); error != 0) {
    return base::with_prefix("dosya acilamadi", io_error_text(error));
  }
  return {};
}

base::Result<JoinedPackage> join_parts(const std::filesystem::path& root, std::size_t part_count,
                                       const std::filesystem::path& package) {
  Fd out(::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return base::with_prefix("dosya acilamadi", io_error_text(errno));

  std::vector<char> buffer(join_buffer_size);
  Sha256 hash;
  JoinedPackage joined;
  for (std::size_t i = 0; i < part_count; ++i) {
    const std::filesystem::path part = part_path(root, i);
    Fd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return base::with_prefix("parca acilamadi", io_error_text(errno));
    for (;;) {
      ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return base::with_prefix("parca okunamadi", io_error_text(errno));
      }
      if (got == 0) break;
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
      hash.update(chunk);
      if (!write_all(out.get(), chunk.data(), chunk.size())) {
        return base::with_prefix("diske yazilamadi (yer yetmiyor olabilir)", io_error_text(errno));
      }
      joined.bytes += chunk.size();
    }
  }
  if (int error = out.close_now(); error != 0) {
    return base::with_prefix("diske yazilamadi (yer yetmiyor olabilir)", io_error_text(error));
  }
  base::Result<std::string> digest = hash.finish();
  if (!digest) return std::move(digest).take_error();
  joined.sha256 = std::move(*digest);
  return joined;
}

void delete_part_files(const std::filesystem::path& root) {
  for (std::size_t i = 0; i < max_part_files; ++i) {
    std::error_code ignored;
    std::filesystem::remove(part_path(root, i), ignored);
  }
}

}  // namespace core
