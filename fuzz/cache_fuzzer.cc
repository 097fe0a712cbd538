// The cache file reader: any bytes parse to some table (often the empty one)
// without a crash, and a table read back from its own encoding is the same
// table, so nothing the reader accepts is lost or changed by one save.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "twinsift/src/cache_file.h"

namespace {

// Whether two tables hold the same entries under the same keys.
bool same_table(const twinsift::EntryTable& a, const twinsift::EntryTable& b) {
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const twinsift::EntryTable first = twinsift::parse_cache(input);
  const std::string encoded = twinsift::encode_cache(first);
  const twinsift::EntryTable second = twinsift::parse_cache(encoded);
  FUZZ_CHECK(first.empty() || !second.empty());
  FUZZ_CHECK(same_table(first, second));
  // Read in pieces (of a size the input picks), the document gives the same
  // table as read whole, however its tokens are cut.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  std::size_t given = 0;
  const twinsift::EntryTable streamed = twinsift::parse_cache([&](std::string& buffer) {
    if (given == input.size()) {
      return json_reader::Piece::End;
    }
    const std::string_view next = input.substr(given, piece);
    buffer.append(next);
    given += next.size();
    return json_reader::Piece::More;
  });
  FUZZ_CHECK(same_table(first, streamed));
  // Entries keep their order, so a second save writes the same bytes.
  FUZZ_CHECK(twinsift::encode_cache(second) == encoded);
  return 0;
}
