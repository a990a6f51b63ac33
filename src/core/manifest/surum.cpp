/*
 * Reads a manifest body by handing it to the generic record reader.
 */
#include "core/manifest/surum.h"

namespace core {

base::Result<Surum> read_surum(std::string_view body) { return json::read_text<Surum>(body); }

}  // namespace core
