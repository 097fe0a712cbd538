#pragma once

// Groups of identical files and the compact result document.

#include <string>
#include <vector>

#include "twinsift/src/paths.h"
#include "twinsift/src/u128.h"

namespace twinsift {

// One listed file with the XXH3-128 hash of its whole content: what the
// groups are made of.
struct HashedPair {
  PathIndex path = 0;
  U128 hash;
  friend bool operator==(const HashedPair&, const HashedPair&) = default;
};

// One group of identical files.
struct GroupOut {
  U128 hash;
  std::vector<PathIndex> paths;  // two or more, in byte order of their text
  friend bool operator==(const GroupOut&, const GroupOut&) = default;
};

// The whole document.
struct Output {
  std::vector<GroupOut> groups;  // in order of `hash`
};

// Groups the pairs by hash alone, drops hashes with a single path, sorts each
// group's paths by their UTF-8 bytes and the groups by hash (the order of
// their text). Many pairs are grouped on several threads.
std::vector<GroupOut> build_groups(std::vector<HashedPair> pairs, const PathList& paths);

// The document as compact JSON without a final line feed, in pieces to be
// written in order; no groups gives {"groups":[]}. A piece ends where a group
// or the document does, so each is whole UTF-8 text. Many groups are written
// on several threads.
std::vector<std::string> encode_output(const Output& output, const PathList& paths);

}  // namespace twinsift
