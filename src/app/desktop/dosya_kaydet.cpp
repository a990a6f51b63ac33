/*
 * Saves a raw request body as a picture or video and answers its path. dosya_kaydet checks the
 * body's form, the filtered name, the kind and the size before it opens the folder, so a refused
 * request never gets as far as writing. header_text gives "" for a missing or unreadable header,
 * and the name and kind checks then refuse that.
 */
#include "app/desktop/dosya_kaydet.h"

#include <algorithm>
#include <array>

#include "app/desktop/saved_file.h"
#include "app/desktop/user_folder.h"
#include "base/ascii.h"

namespace app {

namespace {

bool readable_header_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
}

}  // namespace

// Dropping characters can join dots and letters: "a/../b c.png" becomes "a..bc.png", which
// accepted_file_name then refuses for its "..".
std::string filter_file_name(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (base::ascii_is_alnum(c) || c == '-' || c == '.' || c == '_') out += c;
  }
  return out;
}

bool accepted_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> endings = {".png", ".jpg", ".webp", ".webm",
                                                              ".mp4"};
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) {
    // The size test must come first: for a name shorter than the ending the subtraction would wrap
    // around and substr would throw.
    return name.size() >= ending.size() &&
           base::ascii_iequal(name.substr(name.size() - ending.size()), ending);
  });
}

std::string header_text(const webshell::RawBody& body, std::string_view name) {
  for (const auto& [key, value] : body.headers) {
    if (!base::ascii_iequal(key, name)) continue;
    // The first header with a matching name decides, even when its value is unreadable; a later
    // duplicate is not consulted.
    return std::all_of(value.begin(), value.end(), readable_header_byte) ? value : std::string();
  }
  return {};
}

AsyncAnswer dosya_kaydet(webshell::AppHandle,
                         std::variant<nlohmann::json, webshell::RawBody> istek) {
  const auto* body = std::get_if<webshell::RawBody>(&istek);
  if (!body) co_return base::err("govde ham bayt olmali");
  const std::string ad = filter_file_name(header_text(*body, "qm-ad"));
  // The name is judged before the kind: a request wrong in both is told about its name.
  if (!accepted_file_name(ad)) co_return base::err("gecersiz dosya adi");
  const std::string tur = header_text(*body, "qm-tur");
  UserFolder kind = UserFolder::pictures;
  if (tur == "resim") {
    kind = UserFolder::pictures;
  } else if (tur == "video") {
    kind = UserFolder::videos;
  } else {
    co_return base::err("gecersiz tur");
  }
  if (body->bytes.size() > max_saved_file_bytes) {
    co_return base::err("dosya cok buyuk: " + std::to_string(body->bytes.size()) +
                        " bayt, en fazla " + std::to_string(max_saved_file_bytes) + " bayt");
  }
  auto folder = open_quillmarrow_folder(kind);
  if (!folder) co_return std::move(folder).take_error();
  if (auto written = replace_file(*folder, ad, body->bytes); !written)
    co_return std::move(written).take_error();
  co_return nlohmann::json(path_text(folder->path() / ad));
}

}  // namespace app
