#include "twinsift/src/groups.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"

namespace twinsift {

std::vector<GroupOut> build_groups(std::vector<HashedPair> pairs) {
  std::unordered_map<U128, std::vector<std::string_view>, U128Hash> table;
  table.reserve(pairs.size());
  for (const HashedPair& p : pairs) {
    table[p.hash].push_back(p.path);
  }
  std::vector<GroupOut> groups;
  for (auto& [hash, paths] : table) {
    if (paths.size() < 2) {
      continue;
    }
    // string_view compares bytes as unsigned char: UTF-8 byte order.
    std::stable_sort(paths.begin(), paths.end());
    groups.push_back(GroupOut{u128_to_hex(hash), std::move(paths)});
  }
  std::sort(groups.begin(), groups.end(),
            [](const GroupOut& a, const GroupOut& b) { return a.hash < b.hash; });
  return groups;
}

std::string encode_output(const Output& output) {
  std::string out;
  out.reserve(128);
  out += "{\"groups\":[";
  for (std::size_t g = 0; g < output.groups.size(); ++g) {
    const GroupOut& group = output.groups[g];
    if (g > 0) {
      out += ',';
    }
    out += "{\"hash\":";
    json_text::append_string(out, group.hash);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < group.paths.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      json_text::append_string(out, group.paths[i]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace twinsift
