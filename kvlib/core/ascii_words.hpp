// A text read eight bytes at a time, with ASCII letters upper-cased a word
// at once: for lookups that hash and compare names case-insensitively a
// word at a time (the call index of KV_CALLR), with no branch and no table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kv::core {

// Both are static: each file that uses them keeps its own copy, which the
// compiler fits to its callers as it did when they were that file's own
// functions. Shared inline definitions gave the call index other code and a
// KV_CALLR 3 to 7 % slower (bench_dispatch).

// The word with each byte that is an ASCII lower-case letter upper-cased.
static inline std::uint64_t upper8(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t low7 = x & (0x7f * kOnes);
    // A byte below 0x80 is a lower-case letter when adding 0x1f sets its top
    // bit and adding 0x05 does not.
    const std::uint64_t lower =
        (low7 + 0x1f * kOnes) & ~(low7 + 0x05 * kOnes) & ~x & (0x80 * kOnes);
    return x - (lower >> 2);
}

// The eight bytes of s from i, zero beyond its end. Full words are plain
// loads; the last partial word is taken from the text's last eight bytes
// when there are that many, which avoids a stalled store-and-reload.
[[gnu::always_inline]] static inline std::uint64_t word_at(std::string_view s, std::size_t i) {
    std::uint64_t w = 0;
    const std::size_t left = s.size() - i;
    if (left >= 8) {
        std::memcpy(&w, s.data() + i, 8);
    } else if (s.size() >= 8) {
        std::memcpy(&w, s.data() + s.size() - 8, 8);
        w >>= 8 * (8 - left);
    } else {
        for (std::size_t k = 0; k < left; ++k)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
    }
    return w;
}

}  // namespace kv::core
