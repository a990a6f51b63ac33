// "dosya_kaydet": stores a picture or a video that the page made in the user's Pictures or
// Videos folder, under "Quillmarrow", and answers the file's full path. The page chooses the
// kind and the name with the headers "qm-tur" and "qm-ad"; the bytes are the raw body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/startup/command_table.h"
#include "webshell/bridge/request.h"

namespace app {

// Keeps only A-Z, a-z, 0-9, '-', '.' and '_' of the page's name, in order. With nothing else
// left, no name can hold a path separator, so the file always lands in the target folder.
std::string filter_file_name(std::string_view text);

// A filtered name that is not empty, does not begin with '.', holds no "..", and ends in
// ".png", ".jpg", ".webp", ".webm" or ".mp4" in any letter case (a camera's "IMG_1.JPG").
bool accepted_file_name(std::string_view name);

// A header's value when it is present, non-empty and only visible ASCII or tabs; else "".
// Header names are matched without regard to letter case, as HTTP does.
std::string header_text(const webshell::RawBody& body, std::string_view name);

// The largest body saved: a 4K screenshot is a few tens of MiB, a recorded clip of some
// minutes of 1080p video a few hundred; the body is held in memory whole on its way here.
inline constexpr std::size_t max_saved_file_bytes = std::size_t{256} << 20;

// Errors, in the order they are tested: "govde ham bayt olmali", "gecersiz dosya adi",
// "gecersiz tur", "dosya cok buyuk: {} bayt, en fazla {} bayt", "klasor bulunamadi: {}",
// "klasor acilamadi: {}", "yazilamadi: {}". The file is written through a temporary file and
// renamed into place (see saved_file.h): a failed save leaves nothing of its own.
AsyncAnswer dosya_kaydet(webshell::AppHandle app,
                         std::variant<nlohmann::json, webshell::RawBody> istek);

}  // namespace app
