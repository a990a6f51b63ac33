// The archive entry-name rules against arbitrary names. An accepted name resolves to a relative
// path of plain parts that, joined to the staging folder, stays inside it; resolving that path
// again gives it unchanged; and a folder entry is exactly a name that ends in a separator.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "check.h"
#include "core/install/zip_entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(core::is_zip_folder_entry(name) ==
             (!name.empty() && (name.back() == '/' || name.back() == '\\')));

  const auto relative = core::zip_entry_relative_path(name);
  if (!relative) return 0;
  FUZZ_CHECK(name.find('\0') == std::string_view::npos);
  FUZZ_CHECK(!relative->is_absolute() && !relative->has_root_path());
  const std::string& text = relative->native();
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(text.find('\\') == std::string::npos);  // Windows separators split the name
  FUZZ_CHECK(!text.starts_with('/') && !text.ends_with('/'));
  FUZZ_CHECK(text.find("//") == std::string::npos);
  for (const auto& part : *relative) {
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
  }

  const fs::path staging = "/fuzz-root/version.aciliyor";
  const fs::path joined = (staging / *relative).lexically_normal();
  const fs::path back = joined.lexically_relative(staging);
  FUZZ_CHECK(!back.empty() && *back.begin() != "..");
  if (!relative->empty()) FUZZ_CHECK(back == *relative);

  // Resolving is a fixed point, except that a ".." may leave a part such as "c:" first ("a/../c:"),
  // which a second pass refuses as a drive. On this system "c:" is a plain folder name.
  const bool drive_first = text.size() >= 2 && base::ascii_is_alpha(text[0]) && text[1] == ':';
  const auto again = core::zip_entry_relative_path(text);
  FUZZ_CHECK(drive_first ? !again : (again && *again == *relative));
  return 0;
}
