// "ekran_goruntusu": a PNG picture of the calling window's page, saved in the folder
// "Quillmarrow" of the user's Pictures folder as "quillmarrow-<Unix milliseconds>.png"; the
// answer is the file's full path.
#pragma once

#include <chrono>
#include <string>

#include "app/startup/command_table.h"

namespace app {

// "quillmarrow-{}.png" with the whole milliseconds since 1970-01-01 UTC; 0 for an earlier time.
std::string screenshot_file_name(std::chrono::system_clock::time_point now);

// Errors: the shell's text when the window cannot run the capture; "goruntu alinamadi: {}"
// when the capture or its PNG encoding failed; "goruntu alinamadi" when the capture ended
// without any result; then "klasor bulunamadi: {}", "klasor acilamadi: {}", "yazilamadi: {}".
AsyncAnswer ekran_goruntusu(webshell::AppHandle app, std::string pencere);

}  // namespace app
