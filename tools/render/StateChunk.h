// Reading the parameter ids out of a plug-in's "VLST" state chunk, so the
// renderer can address parameters by id without a compiled-in table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render {

struct ChunkEntry {
    std::string id;
    float plain = 0.0f;
    float normalised = 0.0f;  // only meaningful when hasNormalised
    bool hasNormalised = false;
};

struct ParsedChunk {
    uint32_t version = 0;
    std::vector<ChunkEntry> entries;  // in the plug-in's parameter order
};

// Parses a little-endian "VLST" chunk (magic, uint32 version, uint32 count,
// entries [uint8 n, n id bytes, float plain, float normalised (version >= 2)],
// uint32 extra length, extra bytes). Returns nothing for a damaged chunk.
std::optional<ParsedChunk> parseStateChunk(const std::vector<uint8_t>& bytes);

}  // namespace render
