/*
 * Keeps a single JSON record of the last install try on disk and decides from it whether an offer
 * may go ahead. The file is the only state the functions share; nothing is cached between calls.
 * Settling and judging both go through the tolerant reader, so a malformed record counts as none,
 * while recording reports its failures to the caller.
 */
#include "core/self_update/install_attempt.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "core/io_error.h"
#include "core/self_update/version_order.h"

namespace core {

namespace fs = std::filesystem;

base::Result<void> record_install_attempt(const fs::path& file, const InstallAttempt& attempt) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::err(file.parent_path().string() + ": " + io_error_text(ec));
  // The temporary sits beside the target, so the rename stays within one file system and replaces
  // the old record in one step; a reader never meets a half-written one.
  const fs::path temporary = file.string() + ".yeni";
  const auto written = base::write_whole_file(
      temporary,
      nlohmann::json{{"surum", attempt.version}, {"zaman", attempt.unix_seconds}}.dump(), true);
  if (!written) return base::err(temporary.string() + ": " + written.error());
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return base::err(file.string() + ": " + io_error_text(ec));
  }
  return {};
}

std::optional<InstallAttempt> read_install_attempt(const fs::path& file) {
  // A record is tens of bytes; a larger file is not one.
  const auto text = base::read_whole_file(file, 4096);
  if (!text) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches.
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const auto version = record.find("surum");
  const auto time = record.find("zaman");
  // The end checks must come before the type checks, since an end iterator may not be
  // dereferenced.
  if (version == record.end() || !version->is_string() || time == record.end() ||
      !time->is_number_integer()) {
    return std::nullopt;
  }
  return InstallAttempt{version->get<std::string>(), time->get<std::int64_t>()};
}

void settle_install_attempt(const fs::path& file, std::string_view current) {
  if (file.empty()) return;
  const auto attempt = read_install_attempt(file);
  if (!attempt) return;
  const auto reached = compare_versions(current, attempt->version);
  if (!reached || *reached >= 0) {
    // The install took (or the record is nonsense): nothing to hold back any more.
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

base::Result<void> judge_offer_against_attempt(const fs::path& file, std::string_view offered,
                                               std::string_view current,
                                               std::int64_t now_unix_seconds,
                                               std::chrono::seconds retry_after) {
  if (file.empty()) return {};
  const auto attempt = read_install_attempt(file);
  if (!attempt) return {};
  const auto reached = compare_versions(current, attempt->version);
  // Versions are matched as exact text here, so an offer differing only in build metadata is not
  // held back.
  if (!reached || *reached >= 0 || attempt->version != offered) return {};
  const std::int64_t age = now_unix_seconds - attempt->unix_seconds;
  // A record from the future (the clock was set back) holds nothing back either.
  if (age < 0 || age >= retry_after.count()) return {};
  // Rounds up to whole hours: with a wait of 86400 s and an age of 80000 s, 6400 s remain and
  // (6400 + 3599) / 3600 gives 2. As age is below the wait here, the result is at least 1.
  const std::int64_t hours_left = (retry_after.count() - age + 3599) / 3600;
  return base::err("guncelleme " + attempt->version + " son denemede kurulamadi; " +
                   std::to_string(hours_left) + " saat icinde yeniden denenmeyecek");
}

}  // namespace core
