// Prints how fast each XXH3-128 variant this CPU runs hashes a buffer in
// memory, in one call and in 1 MiB pieces as files are hashed:
//   xxh3_speed [MiB, default 64]
// Built with -DBUILD_BENCHMARKS=ON. Each figure is the best of five rounds,
// each round hashing at least 256 MiB; a buffer that fits in the CPU's caches
// shows the hash's own speed, a larger one that of memory as well.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "twinsift/src/xxh3.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Hash>
double best_gb_per_s(std::size_t size, Hash hash) {
  const std::size_t passes = std::max<std::size_t>(1, (std::size_t{256} << 20) / size);
  hash();  // the first pass brings the buffer into the cache levels it fits
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (std::size_t pass = 0; pass < passes; ++pass) {
      hash();
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    best = std::max(best, static_cast<double>(size * passes) / took.count() / 1e9);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const std::size_t size = mib << 20;
  std::vector<unsigned char> buffer(size);
  for (std::size_t i = 0; i < size; ++i) {
    buffer[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  constexpr std::size_t kPiece = 1 << 20;
  // Every digest is folded in here and printed, so no hash can be left out.
  std::uint64_t fold = 0;

  std::printf("XXH3-128 over %zu MiB in memory, chosen variant: %s\n", mib,
              twinsift::xxh3_implementation());
  for (const twinsift::Xxh3Variant& v : twinsift::xxh3_variants()) {
    if (!v.supported) {
      std::printf("%-7s not supported by this CPU\n", v.name);
      continue;
    }
    const double one_shot = best_gb_per_s(size, [&] { fold += v.hash(buffer.data(), size).lo; });
    const double pieces = best_gb_per_s(size, [&] {
      twinsift::Xxh3Stream stream(v);
      for (std::size_t at = 0; at < size; at += kPiece) {
        stream.update(buffer.data() + at, std::min(kPiece, size - at));
      }
      fold += stream.digest().lo;
    });
    std::printf("%-7s %6.1f GB/s one call, %6.1f GB/s in 1 MiB pieces\n", v.name, one_shot, pieces);
  }
  std::printf("(fold %016llx)\n", static_cast<unsigned long long>(fold));
  return 0;
}
