#include "twinsift/src/xxh3.h"

#include <cpuid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "twinsift/src/u128.h"

namespace twinsift {
namespace {

// Digests of test_support::pseudo_random_bytes(length), printed by
// `xxhsum -H2` 0.8.1 (Debian's xxhash package), which shares no code path
// with the vector units' builds here.
struct KnownDigest {
  std::size_t length;
  const char* hex;
};
const KnownDigest kKnown[] = {
    {0, "99aa06d3014798d86001c324468d497f"},
    {1, "12d8bdd17f74de858c40219a46b9f81b"},
    {3, "bc71d25866c91d8de06900ca2fe0cd71"},
    {4, "612da7ec9a71e6772678e713cd8280f8"},
    {8, "c285a83b893b8a89e5d4d53b4e945daa"},
    {9, "a3e39cf9c8a718be9db14222c50ce315"},
    {16, "00cdedd21fe849a719facfb58a379b4c"},
    {17, "0c03aa13fff7def6a6ebde6524d38269"},
    {128, "79e879ce8ed1d759808fe30c0d3a0583"},
    {129, "a6c430ab877a58dc17a4022fed9a0fea"},
    {240, "9060d0929957d8e2c8bd6bc24c800778"},
    {241, "cd5f14f1f68896faed6c556491388c90"},
    {1024, "94cfdfa5bffddeedb5aa99d25acd0f6a"},
    {1025, "172f3917ac7a3bca4c892cf76f1bfd11"},
    {1088, "c3e2172a3cb4748e3a3e76f4d8d17b07"},
    {4097, "cbbf2b8f597cd5623142cf5d7391625c"},
    {4608, "a0ea17c9ae5eecd459b1456f9ea6d574"},
    {3 * 1024 * 1024 + 1, "31233bc34a1d01f1c4e98b52f70aff00"},
};
constexpr std::size_t kLargest = 3 * 1024 * 1024 + 1;

const std::string& input() {
  static const std::string bytes = test_support::pseudo_random_bytes(kLargest);
  return bytes;
}

// Every length up to a 1024-byte block of the default secret and a 64-byte
// stripe beyond it (this covers the 16-, 128- and 240-byte thresholds of short
// inputs and the 256-byte streaming buffer), then each multiple of the stripe
// up to four and a half blocks, with one byte less and one more.
std::vector<std::size_t> boundary_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1088; ++n) {
    lengths.push_back(n);
  }
  for (std::size_t m = 1152; m <= 4608; m += 64) {
    lengths.insert(lengths.end(), {m - 1, m, m + 1});
  }
  return lengths;
}
// `xxhsum -H2` of the digests of every boundary length in order, each as the
// 16 bytes of its canonical form (high half first, big-endian).
constexpr const char* kBoundaryDigestsDigest = "88e1549bf6b314f0886fc1b0e6428d2f";

void append_canonical(std::string& out, U128 value) {
  for (const std::uint64_t half : {value.hi, value.lo}) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((half >> shift) & 0xFF);
    }
  }
}

// What cpuid and XCR0 say about AVX2 and AVX-512F, found here without the
// library's check, so a check that wrongly finds nothing cannot pass.
struct VectorUnits {
  bool avx2 = false;
  bool avx512f = false;
};

VectorUnits probe_cpu() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) {
    return {};
  }
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  static_cast<void>(xcr0_high);
  // The OS saves SSE and AVX registers (bits 1, 2), and the AVX-512 mask
  // registers and both parts of the ZMM registers (bits 5, 6, 7).
  const bool ymm_saved = (xcr0 & 0x06) == 0x06;
  const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
    return {};
  }
  const bool avx2 = ymm_saved && (b & bit_AVX2);
  return {avx2, avx2 && zmm_saved && (b & bit_AVX512F)};
}

std::vector<const Xxh3Variant*> runnable_variants() {
  std::vector<const Xxh3Variant*> out;
  for (const Xxh3Variant& v : xxh3_variants()) {
    if (v.supported) {
      out.push_back(&v);
    }
  }
  return out;
}

TEST(Xxh3Variants, EveryVariantThisCpuRunsIsFoundAndTheWidestChosen) {
  const VectorUnits cpu = probe_cpu();
  const std::span<const Xxh3Variant> variants = xxh3_variants();
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_STREQ(variants[0].name, "avx512");
  EXPECT_EQ(variants[0].supported, cpu.avx512f);
  EXPECT_STREQ(variants[1].name, "avx2");
  EXPECT_EQ(variants[1].supported, cpu.avx2);
  EXPECT_STREQ(variants[2].name, "sse2");
  EXPECT_TRUE(variants[2].supported);
  const std::vector<const Xxh3Variant*> runnable = runnable_variants();
  EXPECT_STREQ(xxh3_implementation(), runnable.front()->name);

  std::string names;
  for (const Xxh3Variant* v : runnable) {
    names += ' ';
    names += v->name;
  }
  std::printf("XXH3 variants run on this CPU:%s (chosen: %s)\n", names.c_str(),
              xxh3_implementation());
}

TEST(Xxh3Variants, GiveTheKnownDigestsAtAnyAddress) {
  std::string shifted;
  for (const KnownDigest& known : kKnown) {
    for (const std::size_t offset : {0, 1, 8, 31}) {
      // The input at `offset` bytes past an allocation's start.
      shifted.assign(offset, '\0');
      shifted.append(input(), 0, known.length);
      const char* data = shifted.data() + offset;
      const std::string where =
          "length " + std::to_string(known.length) + " offset " + std::to_string(offset);
      for (const Xxh3Variant* v : runnable_variants()) {
        EXPECT_EQ(u128_to_hex(v->hash(data, known.length)), known.hex) << v->name << ' ' << where;
        Xxh3Stream stream(*v);
        stream.update(data, known.length);
        EXPECT_EQ(u128_to_hex(stream.digest()), known.hex) << v->name << " streamed " << where;
      }
      EXPECT_EQ(u128_to_hex(xxh3_128(data, known.length)), known.hex) << "chosen " << where;
    }
  }
  Xxh3Stream chosen;
  chosen.update(input().data(), kLargest);
  EXPECT_EQ(u128_to_hex(chosen.digest()), kKnown[std::size(kKnown) - 1].hex);
}

TEST(Xxh3Variants, AgreeAtEveryBoundaryLength) {
  const std::vector<const Xxh3Variant*> runnable = runnable_variants();
  const Xxh3Variant& baseline = *runnable.back();
  for (const Xxh3Variant* v : runnable) {
    std::string digests;
    for (const std::size_t n : boundary_lengths()) {
      const U128 digest = v->hash(input().data(), n);
      EXPECT_EQ(digest, baseline.hash(input().data(), n)) << v->name << " length " << n;
      append_canonical(digests, digest);
    }
    EXPECT_EQ(u128_to_hex(v->hash(digests.data(), digests.size())), kBoundaryDigestsDigest)
        << v->name;
  }
}

// Streams of every runnable variant fed the same pieces; each digest must be
// the one-shot digest of everything fed so far.
class Xxh3Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Xxh3Variant* v : runnable_variants()) {
      m_names.push_back(v->name);
      m_streams.emplace_back(*v);
    }
  }

  void feed(std::size_t from, std::size_t size) {
    for (Xxh3Stream& s : m_streams) {
      s.update(input().data() + from, size);
    }
  }

  void expect_digest_of_first(std::size_t length, const std::string& how) {
    const U128 one_shot = xxh3_128(input().data(), length);
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
      EXPECT_EQ(m_streams[i].digest(), one_shot)
          << m_names[i] << ": " << how << ", length " << length;
    }
  }

  void reset() {
    for (Xxh3Stream& s : m_streams) {
      s.reset();
    }
  }

  std::vector<const char*> m_names;
  // Kept on the heap, which must honour the state's 64-byte alignment.
  std::vector<Xxh3Stream> m_streams;
};

TEST_F(Xxh3Streams, OneBytePieces) {
  for (const std::size_t length : {0,
                                   1,
                                   15,
                                   16,
                                   17,
                                   63,
                                   64,
                                   65,
                                   127,
                                   128,
                                   129,
                                   239,
                                   240,
                                   241,
                                   255,
                                   256,
                                   257,
                                   1023,
                                   1024,
                                   1025,
                                   2 * 1024 + 256 + 1,
                                   4 * 1024 + 512 + 1}) {
    reset();
    for (std::size_t i = 0; i < length; ++i) {
      feed(i, 1);
    }
    expect_digest_of_first(length, "one-byte pieces");
  }
}

TEST_F(Xxh3Streams, TwoPiecesSplitAnywhere) {
  const std::size_t length = 2 * 1024 + 256 + 65;
  for (std::size_t split = 0; split <= length; ++split) {
    reset();
    feed(0, split);
    feed(split, length - split);
    expect_digest_of_first(length, "split at " + std::to_string(split));
  }
}

TEST_F(Xxh3Streams, PiecesStraddlingEveryBoundaryWithDigestsBetween) {
  const std::size_t sizes[] = {1,   15,  16,  17,  63,  64,  65,   127,  128,  129,
                               239, 240, 241, 255, 256, 257, 1023, 1024, 1025, 0};
  std::size_t fed = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : sizes) {
      feed(fed, size);
      fed += size;
      expect_digest_of_first(fed, "pieces of boundary sizes");
    }
  }
}

TEST_F(Xxh3Streams, RandomPiecesOfALargeInput) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> small(0, 3000);
  std::uniform_int_distribution<std::size_t> large(0, 300'000);
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass checks that reset() forgets the first.
    reset();
    std::size_t fed = 0;
    while (fed < kLargest) {
      const std::size_t size =
          std::min(kLargest - fed, random() % 8 == 0 ? large(random) : small(random));
      feed(fed, size);
      fed += size;
    }
    expect_digest_of_first(kLargest, "random pieces, pass " + std::to_string(pass));
    EXPECT_EQ(u128_to_hex(m_streams.front().digest()), kKnown[std::size(kKnown) - 1].hex);
  }
}

}  // namespace
}  // namespace twinsift
