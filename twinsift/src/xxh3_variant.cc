// XXH3-128 for one instruction set. CMake compiles this file once per variant,
// with that set's compiler flags, XXH_VECTOR, and TWINSIFT_XXH3_NAMESPACE
// naming the namespace (xxh3_variants.h).
//
// Code here may run only on CPUs with that instruction set, so nothing in this
// file may define a function that other files define too: the linker keeps one
// copy of an inline function or template instance and might keep this one for
// code that runs on every CPU. Hence only xxhash.h's static functions, raw
// pointers and the plain U128 here, no standard library classes.

#include "twinsift/src/xxh3_variants.h"

#include <xxhash.h>

namespace twinsift::TWINSIFT_XXH3_NAMESPACE {

U128 hash(const void* data, std::size_t size) {
  const XXH128_hash_t digest = XXH3_128bits(data, size);
  return U128{digest.high64, digest.low64};
}

void reset(void* state) {
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state));
}

void update(void* state, const void* data, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

U128 digest(const void* state) {
  const XXH128_hash_t digest = XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state));
  return U128{digest.high64, digest.low64};
}

}  // namespace twinsift::TWINSIFT_XXH3_NAMESPACE
