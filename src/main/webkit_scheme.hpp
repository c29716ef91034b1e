#pragma once

namespace mirvane {

// Serves the embedded files under the asset scheme. Call once, before the first load.
void register_asset_scheme();

}  // namespace mirvane
