#include "twinsift/src/groups.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <span>
#include <utility>

#include "common/json_text.h"
#include "common/pool.h"

namespace twinsift {
namespace {

constexpr std::size_t kParts = 256;

// Where each part of a split begins, and the end.
using PartStarts = std::array<std::size_t, kParts + 1>;

// Reorders `pairs` in place so that those whose hashes have the same byte at
// `level` (0: the first of `hi`) stand together, the parts in the order of
// that byte. Hashes are uniform, so each part is a 256th of the whole.
PartStarts split_by_byte(std::span<HashedPair> pairs, unsigned level) {
  const unsigned shift = 56 - 8 * level;
  auto part = [&](const HashedPair& pair) {
    return static_cast<std::size_t>(pair.hash.hi >> shift) & (kParts - 1);
  };
  PartStarts start{};
  for (const HashedPair& pair : pairs) {
    ++start[part(pair) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  // Each swap puts one pair in its part for good.
  std::array<std::size_t, kParts> next{};
  std::copy_n(start.begin(), kParts, next.begin());
  for (std::size_t p = 0; p < kParts; ++p) {
    while (next[p] < start[p + 1]) {
      const std::size_t belongs = part(pairs[next[p]]);
      if (belongs == p) {
        ++next[p];
      } else {
        std::swap(pairs[next[p]], pairs[next[belongs]++]);
      }
    }
  }
  return start;
}

// Sorts pairs by hash: up to two levels of splits are made in place, and
// each part left is sorted by comparison. Over the 200,000 pairs of a run of
// small files this takes 6 ms where a comparison sort of the whole took 14,
// with no room of its own.
void sort_by_hash(std::span<HashedPair> pairs, unsigned level) {
  constexpr unsigned kLevels = 2;
  constexpr std::size_t kFewPairs = 64;
  if (pairs.size() <= kFewPairs || level == kLevels) {
    std::sort(pairs.begin(), pairs.end(),
              [](const HashedPair& a, const HashedPair& b) { return a.hash < b.hash; });
    return;
  }
  const PartStarts start = split_by_byte(pairs, level);
  for (std::size_t p = 0; p < kParts; ++p) {
    sort_by_hash(pairs.subspan(start[p], start[p + 1] - start[p]), level + 1);
  }
}

// Appends the groups of `sorted`, pairs in the order of their hashes, to
// `groups`.
void add_groups(std::span<const HashedPair> sorted, const PathList& paths,
                std::vector<GroupOut>& groups) {
  for (std::size_t k = 0; k < sorted.size();) {
    std::size_t end = k + 1;
    while (end < sorted.size() && sorted[end].hash == sorted[k].hash) {
      ++end;
    }
    if (end - k >= 2) {
      GroupOut group{sorted[k].hash, {}};
      group.paths.reserve(end - k);
      for (std::size_t i = k; i < end; ++i) {
        group.paths.push_back(sorted[i].path);
      }
      // string_view compares bytes as unsigned char: UTF-8 byte order. Paths
      // that compare equal are the same text, so their order cannot show.
      std::sort(group.paths.begin(), group.paths.end(),
                [&](PathIndex a, PathIndex b) { return paths[a] < paths[b]; });
      groups.push_back(std::move(group));
    }
    k = end;
  }
}

// Fewer pairs than this are grouped on the caller's thread alone: starting
// threads would cost more than they save.
constexpr std::size_t kPairsForThreads = 4096;

// Paths a piece of the document holds at least, all but the last: enough
// that a piece costs more to write than to hand to a thread.
constexpr std::size_t kPathsPerPiece = 8192;

// Groups ahead of the one being written whose paths' texts are asked for
// early. A group's paths lie anywhere in the list's text, and written one
// after another each would wait on memory: over the 50,000 paths in groups
// of a run of 200,000 small files, one thread wrote them in 10 ms without
// and 3.5 with, and the pieces on 15 threads in 3.1 ms against 2.0.
constexpr std::size_t kPrefetchAhead = 4;

// Writes groups [begin, end) of the document into `out`, each after a comma
// but the first of all.
void encode_groups(std::span<const GroupOut> groups, std::size_t begin, std::size_t end,
                   const PathList& paths, std::string& out) {
  // Room for the whole piece at once (escapes aside), and for the document's
  // end and line feed should it be the last: growing a buffer of megabytes
  // step by step costs more than writing it.
  std::size_t room = 4;
  for (std::size_t g = begin; g < end; ++g) {
    room += 64;
    for (const PathIndex p : groups[g].paths) {
      room += paths[p].size() + 3;
    }
  }
  out.reserve(out.size() + room);
  char hex[32];
  for (std::size_t g = begin; g < end; ++g) {
    const GroupOut& group = groups[g];
    if (g + kPrefetchAhead < end) {
      for (const PathIndex p : groups[g + kPrefetchAhead].paths) {
        paths.prefetch(p);
      }
    }
    if (g > 0) {
      out += ',';
    }
    out += "{\"hash\":\"";
    write_hex(group.hash, hex);
    out.append(hex, sizeof hex);
    out += "\",\"paths\":[";
    for (std::size_t i = 0; i < group.paths.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      json_text::append_string(out, paths[group.paths[i]]);
    }
    out += "]}";
  }
}

}  // namespace

std::vector<GroupOut> build_groups(std::vector<HashedPair> pairs, const PathList& paths) {
  // Sorting by hash puts each group's pairs side by side, and the groups in
  // the order of their 32-digit text, which is the order of the values.
  std::vector<GroupOut> groups;
  if (pairs.size() < kPairsForThreads) {
    sort_by_hash(pairs, 0);
    add_groups(pairs, paths, groups);
    return groups;
  }
  // The parts of a split by the first byte share no hash and come in the
  // order of their hashes: each is sorted and grouped beside the others.
  const PartStarts start = split_by_byte(pairs, 0);
  std::vector<std::vector<GroupOut>> parts(kParts);
  pool::run_all(kParts, pool::processors(), [&](std::size_t p) {
    const auto part = std::span(pairs).subspan(start[p], start[p + 1] - start[p]);
    sort_by_hash(part, 1);
    add_groups(part, paths, parts[p]);
  });
  std::size_t count = 0;
  for (const std::vector<GroupOut>& part : parts) {
    count += part.size();
  }
  groups.reserve(count);
  for (std::vector<GroupOut>& part : parts) {
    std::move(part.begin(), part.end(), std::back_inserter(groups));
    part = std::vector<GroupOut>();
  }
  return groups;
}

std::vector<std::string> encode_output(const Output& output, const PathList& paths) {
  // Pieces of consecutive groups, each of them written beside the others.
  const std::vector<GroupOut>& groups = output.groups;
  std::vector<std::size_t> cuts = {0};
  std::size_t in_piece = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    in_piece += groups[g].paths.size();
    if (in_piece >= kPathsPerPiece && g + 1 < groups.size()) {
      cuts.push_back(g + 1);
      in_piece = 0;
    }
  }
  cuts.push_back(groups.size());
  std::vector<std::string> pieces(cuts.size() - 1);
  pieces.front() = "{\"groups\":[";
  pool::run_all(pieces.size(), pool::processors(), [&](std::size_t k) {
    encode_groups(groups, cuts[k], cuts[k + 1], paths, pieces[k]);
  });
  pieces.back() += "]}";
  return pieces;
}

}  // namespace twinsift
