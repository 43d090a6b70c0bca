// The games of the OpenEmu emulator's game library as library items: every ROM file under
// "roms/<system>/" (up to two folders further down), of kind "game" and source "openemu", opened
// in OpenEmu with the ROM file as its document. Reads only folder listings, never the ROM files;
// safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importer/library.h"

namespace emberslate::importer {

// The games below `library`/roms, each opened by the OpenEmu bundle `app`, sorted by lower-cased
// name. The system folder's name is the game's platform. Save files, pictures, notes and other
// non-ROM files give no games; neither do the track files beside a ".cue" or ".m3u" sheet, and
// regional or revision copies of a game on one system (same cleaned name) give one. A missing
// "roms" folder or unreadable folders give fewer games, never an error.
base::Result<std::vector<Item>> ImportOpenEmu(const std::string& library, const std::string& app);

namespace internal {

// The display name of a ROM file (a step of the import, declared for its tests): without its
// extension and its bracketed or parenthesised tags (region, revision, dump marks), underscores as
// spaces, white space collapsed to single spaces and trimmed. A name that is nothing but tags keeps
// them ("(Proto).nes" gives "(Proto)"). The result is never longer than `file_name`.
std::string cleanROMName(std::string_view file_name);

}  // namespace internal

}  // namespace emberslate::importer
