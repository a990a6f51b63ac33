// The two short texts that the publisher signs instead of the files themselves. Each binds the
// downloads through hashes: the package hash in the package text, the list hash in the list
// text (and through the list every file's hash). Byte for byte: lines joined by a single line
// feed, no final line feed, no carriage return.
#pragma once

#include <string>

#include "core/manifest/surum.h"

namespace core {

// "quillmarrow-paket\n{surum}\n{sha256 lower-cased}\n{boyut}\n{kabuk.android.en_dusuk}\n
// {kabuk.android.adres}"; the last two lines are empty unless those members are JSON strings.
std::string package_signed_text(const Surum& surum);

// "quillmarrow-liste\n{surum}\n{liste_sha256 lower-cased}\n{liste}\n{dosya_kok}"; an absent
// field gives an empty line.
std::string list_signed_text(const Surum& surum);

}  // namespace core
