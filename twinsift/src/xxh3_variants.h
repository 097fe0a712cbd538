#pragma once

// The functions of each build of XXH3-128 (xxh3_variant.cc, compiled once per
// instruction set), for the run-time choice in xxh3.cc. Each works on an XXH3
// state of Xxh3Stream::kStateSize bytes aligned to 64.

#include <cstddef>

#include "twinsift/src/u128.h"

namespace twinsift {

namespace xxh3_sse2 {
U128 hash(const void* data, std::size_t size);
void reset(void* state);
void update(void* state, const void* data, std::size_t size);
U128 digest(const void* state);
}  // namespace xxh3_sse2

namespace xxh3_avx2 {
U128 hash(const void* data, std::size_t size);
void reset(void* state);
void update(void* state, const void* data, std::size_t size);
U128 digest(const void* state);
}  // namespace xxh3_avx2

namespace xxh3_avx512 {
U128 hash(const void* data, std::size_t size);
void reset(void* state);
void update(void* state, const void* data, std::size_t size);
U128 digest(const void* state);
}  // namespace xxh3_avx512

}  // namespace twinsift
