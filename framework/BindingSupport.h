// Translations every format binding needs in the same form, free of any
// format: bounded text copies into host buffers and the reading and writing
// of a whole state through a host's stream. Any thread unless stated; no
// plug-in instance involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bindingsupport {

// Copies the characters of `source` up to its NUL or up to `limit`
// characters, whichever comes first, then one NUL: never more than
// limit + 1 bytes. A null source writes a single NUL; a null target nothing.
inline void copyBounded(char* target, const char* source, size_t limit) {
    if (!target) return;
    size_t n = 0;
    if (source)
        for (; n < limit && source[n] != '\0'; ++n) target[n] = source[n];
    target[n] = '\0';
}

// Copies a text into a char field of `capacity` bytes, cut to fit and
// terminated; a field of no bytes is left alone.
inline void copyText(char* out, size_t capacity, const char* text) {
    if (capacity == 0) return;
    copyBounded(out, text, capacity - 1);
}

// The largest state a stream may hold: what its 32-bit length fields can describe.
inline constexpr size_t kLargestState = size_t{1} << 30;

// One read from a host's stream: the bytes it delivered and whether the
// stream reported a failure.
struct StreamRead {
    int64_t got;
    bool failed;
};

// Host main thread (allocates). Reads a whole stream into `out`, in reads
// of `firstStep` bytes, each next one twice as long up to `longestStep`;
// `read(buffer, want)` returns a StreamRead. A delivered count outside
// 0..want counts as 0 bytes. The end of the stream is a read of 0 bytes;
// true then. A failed read ends the stream too: with `keepOnFailure` true
// when anything was read at all, else false. False as well once the state
// would pass kLargestState.
template <class Read>
bool readWhole(std::vector<uint8_t>& out, size_t firstStep, size_t longestStep,
               bool keepOnFailure, Read read) {
    size_t step = firstStep;
    out.clear();
    for (;;) {
        const size_t at = out.size();
        if (at >= kLargestState) return false;
        out.resize(at + step);
        const StreamRead r = read(out.data() + at, step);
        if (r.failed && !keepOnFailure) return false;
        const size_t got =
            r.got < 0 || static_cast<uint64_t>(r.got) > step ? 0 : static_cast<size_t>(r.got);
        out.resize(at + got);
        if (r.failed) return !out.empty();
        if (got == 0) return true;
        if (step < longestStep) step *= 2;
    }
}

// Host main thread. Writes all of `bytes` through `write(data, want)`, in
// writes of at most `longestWrite` bytes; `write` returns the bytes it took.
// False as soon as one write takes none, or more than it was given.
template <class Write>
bool writeWhole(const std::vector<uint8_t>& bytes, size_t longestWrite, Write write) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const size_t want = left < longestWrite ? left : longestWrite;
        const int64_t wrote = write(bytes.data() + done, want);
        if (wrote <= 0 || static_cast<uint64_t>(wrote) > want) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace bindingsupport
