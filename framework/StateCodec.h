// The plug-in's saved state: the one reader and writer of the "VLST" bytes
// that every format binding stores as the plug-in's state, and that the
// renderer's state files hold.
//
// Layout, every number little-endian, no padding:
//   "VLST" | uint32 version (2) | uint32 entry count C | C entries |
//   uint32 extra length L | L extra bytes
// Entry, version 2: uint8 id length n | n id bytes | float plain | float normalised
// Entry, version 0 or 1: the same without the normalised value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/Parameter.h"

class Plugin;

namespace statecodec {

// One entry as read from saved state.
struct SavedEntry {
    std::string id;
    float plain = 0.0f;
    float normalised = 0.0f;  // only meaningful when hasNormalised
    bool hasNormalised = false;
};

struct SavedState {
    uint32_t version = 0;
    std::vector<SavedEntry> entries;  // in the order saved (the plug-in's parameter order)
};

// Host main thread (allocates). The plug-in's state into `out`, which is
// cleared first.
void save(Plugin& plugin, std::vector<uint8_t>& out);

// Host main thread (allocates only in the plug-in's extra-state hooks).
// Checks the whole state first: a damaged one changes nothing and gives
// false. Then restores every entry whose id the plug-in has, hands the extra
// bytes to the plug-in, and asks for a reset before the next block.
bool load(Plugin& plugin, const void* data, size_t length);

// Any thread; no allocation. The values a state restores, without a plug-in:
// as load, into `cells` (one normalised value per record, in record order;
// entries the state lacks leave theirs), without extra state. False, with
// nothing changed, when the bytes are not a whole, undamaged state.
bool loadCells(const std::vector<Parameter>& parameters, float* cells, const void* data, size_t length);

// Any thread (allocates); pure. The entries of saved state without applying
// them; nothing when the bytes are not a whole, undamaged state.
std::optional<SavedState> parse(const void* data, size_t length);

}  // namespace statecodec
