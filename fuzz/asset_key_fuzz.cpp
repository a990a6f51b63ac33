// Request addresses of the app's origin to asset keys. A key begins with "/", holds no NUL and
// is never longer than its path (escapes only shrink); any key survives being escaped byte for
// byte and read back; the path of an address never carries its query or fragment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "webshell/scheme/asset_key.h"

namespace {

std::string escape_every_byte(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0x0f];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A request address reaches the scheme handler as a C string, so it never holds a raw NUL.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));

  if (const auto key = webshell::asset_key_from_path(input)) {
    FUZZ_CHECK(key->starts_with('/'));
    FUZZ_CHECK(key->find('\0') == std::string::npos);
    FUZZ_CHECK(key->size() <= input.size() || *key == "/index.html");
  }

  // The raw input (NUL bytes too) as the bytes after the leading "/", every one of them escaped.
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto escaped = webshell::asset_key_from_path("/" + escape_every_byte(raw));
  if (raw.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!escaped);
  } else {
    std::string expected = "/" + std::string(raw);
    if (expected == "/") {
      expected = "/index.html";
    } else if (expected.ends_with('/')) {
      expected.pop_back();
    }
    FUZZ_CHECK(escaped && *escaped == expected);
  }

  const std::string_view path = webshell::path_of_uri(input);
  FUZZ_CHECK(path.find_first_of("?#") == std::string_view::npos);
  FUZZ_CHECK(path.empty() || (path.data() >= input.data() &&
                              path.data() + path.size() <= input.data() + input.size()));
  if (input.find("://") != std::string_view::npos) {
    FUZZ_CHECK(path.empty() || path.front() == '/');
  }
  return 0;
}
