#pragma once

// Groups of identical files and the compact result document.

#include <string>
#include <string_view>
#include <vector>

#include "twinsift/src/hashing.h"

namespace twinsift {

// One group of identical files. The paths view the paths text.
struct GroupOut {
  std::string hash;                     // u128_to_hex of the group's hash
  std::vector<std::string_view> paths;  // two or more, in byte order
  friend bool operator==(const GroupOut&, const GroupOut&) = default;
};

// The whole document.
struct Output {
  std::vector<GroupOut> groups;  // in byte order of `hash`
};

// Groups the pairs by hash alone, drops hashes with a single path, sorts each
// group's paths and the groups by their UTF-8 bytes.
std::vector<GroupOut> build_groups(std::vector<HashedPair> pairs);

// The document as compact JSON without a final line feed; no groups gives
// {"groups":[]}.
std::string encode_output(const Output& output);

}  // namespace twinsift
