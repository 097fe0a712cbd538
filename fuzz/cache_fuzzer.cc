// The cache file reader: any bytes parse to some table (often the empty one)
// without a crash, and a table read back from its own encoding is the same
// table, so nothing the reader accepts is lost or changed by one save.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "fuzz/fuzz_check.h"
#include "twinsift/src/cache_file.h"

namespace {

// The list the document is read for: every member name it holds, as far as
// it reads, listed twice (so keys are found from either position) and beside
// a name it does not hold.
std::string listed_names(std::string_view input) {
  json_reader::Reader reader(input);
  std::string lines;
  for (json_reader::Token t = reader.next();
       t != json_reader::Token::End && t != json_reader::Token::Error; t = reader.next()) {
    if (t == json_reader::Token::Key) {
      lines += reader.text();
      lines += '\n';
    }
  }
  return lines + "/not in the document\n" + lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const twinsift::PathList paths(listed_names(input));
  // Entries of files modified after this are dropped as not trusted; what is
  // kept is trusted again when read back.
  constexpr std::uint64_t kWritten = 1'700'000'000'000;
  const twinsift::EntryTable first = twinsift::parse_cache(input, paths, kWritten);
  const std::string encoded = twinsift::encode_cache(first, paths);
  const twinsift::EntryTable second = twinsift::parse_cache(encoded, paths, kWritten);
  FUZZ_CHECK(first.empty() || !second.empty());
  FUZZ_CHECK(first == second);
  // Read in pieces (of a size the input picks), the document gives the same
  // table as read whole, however its tokens are cut.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  std::size_t given = 0;
  const twinsift::EntryTable streamed = twinsift::parse_cache(
      [&](std::string& buffer) {
        if (given == input.size()) {
          return json_reader::Piece::End;
        }
        const std::string_view next = input.substr(given, piece);
        buffer.append(next);
        given += next.size();
        return json_reader::Piece::More;
      },
      paths, kWritten);
  FUZZ_CHECK(first == streamed);
  // Entries keep their order, so a second save writes the same bytes.
  FUZZ_CHECK(twinsift::encode_cache(second, paths) == encoded);
  return 0;
}
