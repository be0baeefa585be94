#include "framework/StateCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/Plugin.h"

namespace statecodec {

namespace {

constexpr uint8_t kMagic[4] = {'V', 'L', 'S', 'T'};
constexpr uint32_t kFormatVersion = 2;
// Oldest version whose entries carry the normalised value.
constexpr uint32_t kFirstVersionWithNormalised = 2;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxIdLength = 255;
// Relative tolerance of the saved plain/normalised agreement test.
constexpr float kAgreementTolerance = 0.0001f;

// Writes the state's fields one after another into storage sized for them.
class ChunkWriter {
public:
    explicit ChunkWriter(uint8_t* at) : at_(at) {}
    void bytes(const void* data, size_t length) {
        if (length > 0) std::memcpy(at_, data, length);
        at_ += length;
    }
    void u8(uint8_t v) { *at_++ = v; }
    void u32(uint32_t v) {
        const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 24)};
        bytes(le, sizeof le);
    }
    void f32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }

private:
    uint8_t* at_;
};

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One parameter entry as found in a chunk; the pointers point into it.
struct Entry {
    const uint8_t* id;
    size_t idLength;
    float plain;
    float normalised;
    bool hasNormalised;
};

// Walks the entries of a chunk whose header has been checked. Every position
// test compares a length with the bytes still remaining (S - P, never
// negative), so nothing can wrap around however large the counts are.
class ChunkReader {
public:
    ChunkReader(const uint8_t* data, size_t size)
        : data_(data), size_(size), version_(readU32(data + 4)), count_(readU32(data + 8)) {}

    uint32_t count() const { return count_; }

    // Reads the next entry; false when it does not fit in the chunk.
    bool next(Entry& entry) {
        const size_t remaining = size_ - position_;
        if (remaining == 0) return false;
        const size_t n = data_[position_];
        const size_t valueBytes = version_ >= kFirstVersionWithNormalised ? 8 : 4;
        if (remaining - 1 < n + valueBytes) return false;
        entry.id = data_ + position_ + 1;
        entry.idLength = n;
        const uint8_t* values = entry.id + n;
        entry.plain = readF32(values);
        entry.hasNormalised = valueBytes == 8;
        entry.normalised = entry.hasNormalised ? readF32(values + 4) : 0.0f;
        position_ += 1 + n + valueBytes;
        return true;
    }

    // After the entries: the extra state, or null with length 0 when the
    // chunk announces none or announces more than it holds.
    const uint8_t* extra(size_t& length) const {
        length = 0;
        const size_t remaining = size_ - position_;
        if (remaining < 4) return nullptr;
        const uint32_t announced = readU32(data_ + position_);
        if (announced == 0 || announced > remaining - 4) return nullptr;
        length = announced;
        return data_ + position_ + 4;
    }

private:
    const uint8_t* data_;
    size_t size_;
    uint32_t version_;
    uint32_t count_;
    size_t position_ = kHeaderSize;
};

// The first parameter whose id has exactly these bytes, or -1.
int32_t findParameter(const std::vector<Parameter>& parameters, const uint8_t* id, size_t length) {
    for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& candidate = parameters[i].id;
        if (candidate.size() == length &&
            (length == 0 || std::memcmp(candidate.data(), id, length) == 0))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The normalised value a saved entry restores: the saved normalised value
// when it lies in 0..1 and agrees with the plain value, else the plain value
// mapped and limited. NaN when neither gives a number.
float restoredValue(const Parameter& parameter, const Entry& entry) {
    const float p = entry.plain;
    if (entry.hasNormalised) {
        const float u = entry.normalised;
        if (u >= 0.0f && u <= 1.0f &&
            std::fabs(parameter.toPlain(u) - p) <= (std::fabs(p) + 1.0f) * kAgreementTolerance)
            return u;
    }
    return limitUnit(parameter.toNormalised(p));
}

}  // namespace

void save(Plugin& plugin, std::vector<uint8_t>& out) {
    // Header, entries (length byte, id, plain and normalised floats), then
    // the extra state's length field: the size is known before writing.
    size_t fixed = kHeaderSize + 4;
    for (const Parameter& parameter : plugin.parameters) fixed += 1 + std::min(parameter.id.size(), kMaxIdLength) + 8;
    std::vector<uint8_t> extra;
    plugin.saveExtraState(extra);
    // The length field is 32 bits and the host receives the chunk length as
    // an intptr_t: extra state that cannot be described is left out.
    const size_t room = std::min<size_t>(std::numeric_limits<uint32_t>::max(),
                                         static_cast<size_t>(std::numeric_limits<intptr_t>::max()) - fixed);
    if (extra.size() > room) extra.clear();
    out.resize(fixed + extra.size());
    ChunkWriter w(out.data());
    w.bytes(kMagic, sizeof kMagic);
    w.u32(kFormatVersion);
    w.u32(static_cast<uint32_t>(plugin.parameters.size()));
    for (size_t i = 0; i < plugin.parameters.size(); ++i) {
        const std::string& id = plugin.parameters[i].id;
        const size_t n = std::min(id.size(), kMaxIdLength);
        w.u8(static_cast<uint8_t>(n));
        w.bytes(id.data(), n);
        const float normalised = plugin.normalisedValue(static_cast<int32_t>(i));
        w.f32(plugin.parameters[i].toPlain(normalised));
        w.f32(normalised);
    }
    w.u32(static_cast<uint32_t>(extra.size()));
    w.bytes(extra.data(), extra.size());
}

namespace {

// Checks the whole chunk, then hands `store` (index, normalised value) the
// value of every entry whose id a parameter has, in chunk order; false, with
// nothing stored, for a damaged chunk. On success `reader` has passed the
// entries.
template <class Store>
bool restoreEntries(const std::vector<Parameter>& parameters, const uint8_t* bytes, size_t length,
                    ChunkReader& reader, Store store) {
    // The whole chunk is checked before anything is applied, so that a
    // damaged chunk leaves every value as it was.
    {
        ChunkReader check(bytes, length);
        Entry entry{};
        for (uint32_t k = 0; k < check.count(); ++k)
            if (!check.next(entry)) return false;
    }
    Entry entry{};
    for (uint32_t k = 0; k < reader.count(); ++k) {
        reader.next(entry);
        const int32_t index = findParameter(parameters, entry.id, entry.idLength);
        if (index < 0) continue;
        const float value = restoredValue(parameters[static_cast<size_t>(index)], entry);
        // An entry that yields no number restores nothing.
        if (std::isnan(value)) continue;
        store(index, value);
    }
    return true;
}

bool hasHeader(const uint8_t* bytes, size_t length) {
    return bytes && length >= kHeaderSize && std::memcmp(bytes, kMagic, 4) == 0;
}

}  // namespace

bool load(Plugin& plugin, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!hasHeader(bytes, length)) return false;
    ChunkReader reader(bytes, length);
    if (!restoreEntries(plugin.parameters, bytes, length, reader,
                        [&plugin](int32_t index, float value) { plugin.setParameterNormalised(index, value); }))
        return false;
    size_t extraLength = 0;
    if (const uint8_t* extra = reader.extra(extraLength)) plugin.loadExtraState(extra, extraLength);
    plugin.extraStateLoaded(extraLength);
    // Hands the new values to the audio thread, which resets before its next block.
    plugin.requestReset();
    return true;
}

bool loadCells(const std::vector<Parameter>& parameters, float* cells, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!hasHeader(bytes, length)) return false;
    ChunkReader reader(bytes, length);
    return restoreEntries(parameters, bytes, length, reader,
                          [cells](int32_t index, float value) { cells[index] = limitUnit(value); });
}

std::optional<SavedState> parse(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || length < kHeaderSize || std::memcmp(bytes, kMagic, 4) != 0) return std::nullopt;
    ChunkReader reader(bytes, length);
    SavedState state;
    state.version = readU32(bytes + 4);
    Entry entry{};
    for (uint32_t k = 0; k < reader.count(); ++k) {
        if (!reader.next(entry)) return std::nullopt;
        state.entries.push_back({std::string(reinterpret_cast<const char*>(entry.id), entry.idLength),
                                 entry.plain, entry.normalised, entry.hasNormalised});
    }
    return state;
}

}  // namespace statecodec
