#pragma once

// XXH3-128 (seed 0, default secret) on the widest vector unit this CPU and its
// OS can use: AVX-512, AVX2 or SSE2, chosen once, at the first use.

#include <cstddef>
#include <span>

#include "twinsift/src/u128.h"

namespace twinsift {

struct Xxh3Variant;

// The digest of `size` bytes at `data`; the high 64 bits are `hi`.
U128 xxh3_128(const void* data, std::size_t size);

// The chosen variant's name: "avx512", "avx2" or "sse2".
const char* xxh3_implementation();

// The digest of input given in pieces: equal to xxh3_128 of the pieces joined,
// wherever they are split.
class Xxh3Stream {
 public:
  // Ready for the first piece; hashes with the chosen variant, or with
  // `variant`, which must be supported.
  Xxh3Stream();
  explicit Xxh3Stream(const Xxh3Variant& variant);

  // Forgets every piece given so far.
  void reset();
  void update(const void* data, std::size_t size);
  // The digest of the pieces so far; more may follow.
  U128 digest() const;

  // The size of the library's state, which needs 64-byte alignment.
  static constexpr std::size_t kStateSize = 576;

 private:
  const Xxh3Variant* m_variant;
  alignas(64) unsigned char m_state[kStateSize];
};

// One build of the hash for one instruction set. The state functions work on
// Xxh3Stream::kStateSize bytes aligned to 64.
struct Xxh3Variant {
  const char* name;
  // Whether this CPU has the instructions and the OS saves their registers.
  bool supported;
  U128 (*hash)(const void* data, std::size_t size);
  void (*reset)(void* state);
  void (*update)(void* state, const void* data, std::size_t size);
  U128 (*digest)(const void* state);
};

// Every variant built in, widest first; the chosen one is the first supported.
std::span<const Xxh3Variant> xxh3_variants();

}  // namespace twinsift
