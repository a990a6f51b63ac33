// A publisher's key made at test time by Debian's `minisign` command (an independent signer):
// its public key and its signatures come out in the form the manifest carries them, the base64
// text of the whole minisign file. The secret key lives only in the test's temp folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files.h"
#include "temp_dir.h"

namespace qm_test {

// Standard base64 with "=" padding.
inline std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class MinisignSigner {
 public:
  enum class Algorithm { prehashed, legacy };

  MinisignSigner() {
    run("minisign -G -W -p " + quote(dir_.path() / "key.pub") + " -s " +
        quote(dir_.path() / "key.sec"));
  }

  // The text of the public-key file ("untrusted comment: ...\n<key line>\n").
  std::string public_key_file() const { return read_file(dir_.path() / "key.pub"); }
  // What the program is built with: the base64 of the public-key file (152 characters).
  std::string public_key() const { return base64(public_key_file()); }

  // The text of the signature file over `data`.
  std::string signature_file(std::string_view data, Algorithm algorithm = Algorithm::prehashed,
                             const std::string& trusted_comment = "test") const {
    const auto message = dir_.path() / "message";
    const auto signature = dir_.path() / "message.minisig";
    write_file(message, data);
    run(std::string("minisign -S -q ") + (algorithm == Algorithm::legacy ? "-l" : "-H") + " -s " +
        quote(dir_.path() / "key.sec") + " -m " + quote(message) + " -x " + quote(signature) +
        " -t " + quote(trusted_comment));
    return read_file(signature);
  }

  // A manifest's signature field over `data`: the base64 of the signature file.
  std::string sign(std::string_view data, Algorithm algorithm = Algorithm::prehashed) const {
    return base64(signature_file(data, algorithm));
  }

 private:
  static std::string quote(const std::filesystem::path& path) { return quote(path.string()); }
  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static void run(const std::string& command) {
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }

  TempDir dir_;
};

}  // namespace qm_test
