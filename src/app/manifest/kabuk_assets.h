// The launcher page "kabuk.html" and its files under "kabuk-varlik/", compressed into the
// program when it is built (the definition is generated from the kabuk/ folder).
#pragma once

#include "app/manifest/embedded_asset_table.h"

namespace app {

const EmbeddedAssetTable& kabuk_assets();

}  // namespace app
