// The paths-list split and the trim: every path is a non-empty, trimmed view
// of one line of the input, in input order, and the paths are exactly the
// lines that are not blank.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_check.h"

namespace {

// trim gives a view of its input with only valid White_Space characters cut
// off either end (an invalid sequence decodes as U+FFFD), and a second trim
// cuts nothing.
void check_trim(std::string_view s) {
  const std::string_view t = text::trim(s);
  FUZZ_CHECK(t.data() >= s.data() && t.data() + t.size() <= s.data() + s.size());
  FUZZ_CHECK(fuzz::is_trimmed(t));
  const auto front = static_cast<std::size_t>(t.data() - s.data());
  for (std::string_view cut : {s.substr(0, front), s.substr(front + t.size())}) {
    while (!cut.empty()) {
      const text::Decoded d = text::decode_one(cut);
      FUZZ_CHECK(text::is_white_space(d.c));
      cut.remove_prefix(d.length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_trim(input);

  const std::vector<std::string_view> paths = text::split_paths_list(input);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t lf = std::min(input.find('\n', start), input.size());
    const std::string_view line = text::trim(input.substr(start, lf - start));
    if (!line.empty()) {
      lines.push_back(line);
    }
    start = lf + 1;
  }
  FUZZ_CHECK(paths.size() == lines.size());
  const char* previous_end = input.data();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view path = paths[i];
    FUZZ_CHECK(!path.empty());
    FUZZ_CHECK(path.find('\n') == std::string_view::npos);
    FUZZ_CHECK(fuzz::is_trimmed(path));
    FUZZ_CHECK(path.data() >= previous_end && path.data() + path.size() <= input.data() + size);
    FUZZ_CHECK(path.data() == lines[i].data() && path.size() == lines[i].size());
    previous_end = path.data() + path.size();
  }
  return 0;
}
