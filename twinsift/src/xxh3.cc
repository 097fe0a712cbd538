#include "twinsift/src/xxh3.h"

#include <algorithm>
#include <array>

#include <xxhash.h>

#include "twinsift/src/xxh3_variants.h"

namespace twinsift {
namespace {

static_assert(sizeof(XXH3_state_t) == Xxh3Stream::kStateSize);
static_assert(alignof(XXH3_state_t) == 64);

// libgcc's CPU check (on Linux and in the static MinGW build alike) counts
// AVX2 and AVX-512F as present only when the OS also saves their registers,
// which it reads from XCR0 with xgetbv.
std::array<Xxh3Variant, 3> detect_variants() {
  // Normally done by a libgcc start-up constructor; this makes the order of
  // static initialisers irrelevant.
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0;
  return {{
      {"avx512", avx512, &xxh3_avx512::hash, &xxh3_avx512::reset, &xxh3_avx512::update,
       &xxh3_avx512::digest},
      {"avx2", avx2, &xxh3_avx2::hash, &xxh3_avx2::reset, &xxh3_avx2::update, &xxh3_avx2::digest},
      {"sse2", true, &xxh3_sse2::hash, &xxh3_sse2::reset, &xxh3_sse2::update, &xxh3_sse2::digest},
  }};
}

const Xxh3Variant& chosen() {
  static const Xxh3Variant& variant = [] {
    const std::span<const Xxh3Variant> all = xxh3_variants();
    return *std::find_if(all.begin(), all.end(), [](const Xxh3Variant& v) { return v.supported; });
  }();
  return variant;
}

}  // namespace

std::span<const Xxh3Variant> xxh3_variants() {
  static const std::array<Xxh3Variant, 3> variants = detect_variants();
  return variants;
}

U128 xxh3_128(const void* data, std::size_t size) {
  return chosen().hash(data, size);
}

const char* xxh3_implementation() {
  return chosen().name;
}

Xxh3Stream::Xxh3Stream() : Xxh3Stream(chosen()) {}

Xxh3Stream::Xxh3Stream(const Xxh3Variant& variant) : m_variant(&variant) {
  reset();
}

void Xxh3Stream::reset() {
  m_variant->reset(m_state);
}

void Xxh3Stream::update(const void* data, std::size_t size) {
  m_variant->update(m_state, data, size);
}

U128 Xxh3Stream::digest() const {
  return m_variant->digest(m_state);
}

}  // namespace twinsift
