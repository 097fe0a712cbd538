#include "twinsift/src/driver.h"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "common/status_line.h"

namespace twinsift {
namespace {

// The stage and its files; bytes in decimal units, both figures in the unit
// the total fills; the rate only where bytes are counted and only once the
// stage has run a second.
TEST(StatusText, StagesFilesBytesAndRate) {
  struct Case {
    progress::Figures figures;
    std::string_view text;
  };
  const Case cases[] = {
      {{.name = "", .files_total = 9}, ""},
      {{.name = "size scan", .files_done = 1200, .files_total = 100000, .seconds = 5},
       "twinsift: size scan 1200/100000 files"},
      {{.name = "hashing", .files_done = 0, .files_total = 2, .seconds = 3},
       "twinsift: hashing 0/2 files"},
      {{.name = "hashing first blocks",
        .files_done = 10,
        .files_total = 5000,
        .bytes_done = 163840,
        .bytes_total = 81920000,
        .seconds = 0.5},
       "twinsift: hashing first blocks 10/5000 files, 0.2/81.9 MB"},
      {{.name = "hashing",
        .files_done = 1,
        .files_total = 2,
        .bytes_done = 300,
        .bytes_total = 700,
        .seconds = 1},
       "twinsift: hashing 1/2 files, 0.3/0.7 kB, 0.3 kB/s"},
      {{.name = "hashing",
        .files_done = 3,
        .files_total = 4,
        .bytes_done = 1'500'000'000,
        .bytes_total = 7'800'000'000,
        .seconds = 2},
       "twinsift: hashing 3/4 files, 1.5/7.8 GB, 750 MB/s"},
      {{.name = "hashing",
        .files_done = 4,
        .files_total = 4,
        .bytes_done = 999'999,
        .bytes_total = 1'000'000,
        .seconds = 1},
       "twinsift: hashing 4/4 files, 1.0/1.0 MB, 1000 kB/s"},
      {{.name = "hashing",
        .files_done = 700000,
        .files_total = 900000,
        .bytes_done = 1'200'000'000'000,
        .bytes_total = 1'500'000'000'000,
        .seconds = 10},
       "twinsift: hashing 700000/900000 files, 1.2/1.5 TB, 120 GB/s"},
      // About the widest a run over ten million files shows.
      {{.name = "hashing first blocks",
        .files_done = 9999999,
        .files_total = 9999999,
        .bytes_done = 999'000'000'000,
        .bytes_total = 999'000'000'000,
        .seconds = 10},
       "twinsift: hashing first blocks 9999999/9999999 files, 999/999 GB, 99.9 GB/s"},
  };
  for (const Case& c : cases) {
    const std::string text = status_text(c.figures);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), status_line::kMaxWidth) << text;
  }
}

}  // namespace
}  // namespace twinsift
