// "ekran_goruntusu": a PNG picture of the calling window's page, saved in the folder
// "Quillmarrow" of the user's Pictures folder as "quillmarrow-<Unix milliseconds>.png" (with
// "-1", "-2", ... before ".png" when that name is taken: no picture is ever replaced); the
// answer is the file's full path.
#pragma once

#include <chrono>
#include <string>

#include "app/startup/command_table.h"

namespace app {

// "quillmarrow-{}" with the whole milliseconds since 1970-01-01 UTC; 0 for an earlier time.
std::string screenshot_file_stem(std::chrono::system_clock::time_point now);
// The stem and ".png".
std::string screenshot_file_name(std::chrono::system_clock::time_point now);

// Errors: the shell's text when the window cannot run the capture; "goruntu alinamadi: {}"
// when the capture or its PNG encoding failed; "goruntu alinamadi" when the capture ended
// without any result; then "klasor bulunamadi: {}", "klasor acilamadi: {}", "yazilamadi: {}".
AsyncAnswer ekran_goruntusu(webshell::AppHandle app, std::string pencere);

}  // namespace app
