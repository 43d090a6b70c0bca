// The pictures the simulated Mac hands out where the Mac would convert or draw an icon: real PNG
// files of one colour, so that whatever reads them (the icon cache, the browser) gets a valid
// image of the asked size. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace emberslate::platform::macsim {

// The largest edge the simulated Mac draws, in pixels.
inline constexpr int kMaxIconEdge = 1024;

// An opaque `edge` × `edge` PNG filled with the colour 0xRRGGBB. Fails for an edge outside 1 to
// kMaxIconEdge, or with libpng's message.
base::Result<std::string> SolidPNG(int edge, uint32_t rgb);

}  // namespace emberslate::platform::macsim
