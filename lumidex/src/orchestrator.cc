/*
 * Takes a run of files through the tools and cuts the whole list into such runs. identify_files
 * first sends the files that can share a process through mediainfo_batches, then walks the list in
 * order and lets recognize decide each one, using the batch's outcome where there is one. A slot
 * left empty by the batches means that MediaInfo still has to run for that file alone.
 */
#include "lumidex/src/orchestrator.h"

#include <algorithm>

#include "lumidex/src/detectors/exiftool_cli.h"
#include "lumidex/src/detectors/mediainfo_cli.h"
#include "lumidex/src/detectors/pattern_fallback.h"

namespace lumidex {
namespace {

// MediaInfo's outcome for each file that a batch took, nothing for the
// others.
std::vector<std::optional<DetectOutcome>> mediainfo_batches(std::span<const std::string> paths,
                                                            const std::string& exe) {
  std::vector<std::optional<DetectOutcome>> outcomes(paths.size());
  // Indexes into `paths`, parallel to `batch_paths`: skipped files leave gaps, so a position in
  // the batch is not a position in the list.
  std::vector<std::size_t> batch;
  std::vector<std::string> batch_paths;
  std::size_t length = mediainfo_cli::command_line_share(exe) + 16;
  auto run = [&] {
    // A lone file gains nothing from a batch; its slot stays empty and identify_files runs it
    // alone, as it does when detect_batch gives nothing.
    if (batch.size() >= 2) {
      if (auto found = mediainfo_cli::detect_batch(batch_paths, exe)) {
        for (std::size_t k = 0; k < batch.size(); ++k) {
          outcomes[batch[k]] = std::move((*found)[k]);
        }
      }
    }
    batch.clear();
    batch_paths.clear();
    length = mediainfo_cli::command_line_share(exe) + 16;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto meta = platform::file_meta(paths[i]);
    if (!mediainfo_cli::batchable(paths[i], meta && meta->is_regular)) {
      continue;
    }
    const std::size_t share = mediainfo_cli::command_line_share(paths[i]);
    // Flushes before adding, so the limits hold for the files already collected. A path too long
    // by itself still enters the emptied batch, but the next file flushes it as a batch of one,
    // which is not run.
    if (batch.size() == mediainfo_cli::kMaxBatchFiles ||
        length + share > mediainfo_cli::kMaxBatchCommandLine) {
      run();
    }
    batch.push_back(i);
    batch_paths.push_back(paths[i]);
    length += share;
  }
  // The last batch has no following file to flush it.
  run();
  return outcomes;
}

}  // namespace

tl::expected<MediaIdentity, ToolFailure> recognize(const std::string& path,
                                                   const std::string& mediainfo_exe,
                                                   const std::string& exiftool_exe,
                                                   const ToolDetector& mediainfo,
                                                   const ToolDetector& exiftool) {
  // Answers are never merged: a later detector runs only when the earlier one
  // ran and found nothing, and never to complete an earlier identity.
  const std::string* tool = &mediainfo_exe;
  DetectOutcome outcome = mediainfo(path, mediainfo_exe);
  // The outer test is for an error, the inner one for an identity: only a run that succeeded and
  // found nothing goes on to ExifTool. `tool` moves along so that a failure names the right
  // program.
  if (outcome && !*outcome) {
    tool = &exiftool_exe;
    outcome = exiftool(path, exiftool_exe);
  }
  if (!outcome) {
    return tl::unexpected(ToolFailure{*tool, std::move(outcome.error())});
  }
  if (*outcome) {
    return std::move(**outcome);
  }
  return pattern_fallback::detect(path);
}

std::vector<Identified> identify_files(std::span<const std::string> paths, Tools& tools,
                                       const std::function<void()>& done) {
  std::vector<std::optional<DetectOutcome>> batched = mediainfo_batches(paths, tools.mediainfo_exe);
  std::vector<Identified> identified;
  identified.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto mediainfo = [&](const std::string& path, const std::string& exe) {
      // Moving out of the slot is sound because recognize calls this detector once per file.
      return batched[i] ? std::move(*batched[i]) : mediainfo_cli::detect(path, exe);
    };
    // The executable argument is ignored as the pool holds its own; recognize needs it only to
    // name a failure.
    auto exiftool = [&](const std::string& path, const std::string&) {
      return tools.exiftool.detect(path);
    };
    auto identity =
        recognize(paths[i], tools.mediainfo_exe, tools.exiftool.exe(), mediainfo, exiftool);
    if (identity) {
      identified.push_back({std::move(*identity), std::nullopt});
    } else {
      identified.push_back({MediaIdentity::unknown(paths[i]), std::move(identity.error())});
    }
    done();
  }
  return identified;
}

std::vector<std::size_t> plan_runs(std::size_t count, std::uint64_t workers) {
  // Doubling happens only when workers is at most count / 2, so it cannot overflow and `wanted`
  // never exceeds `count`.
  const std::uint64_t wanted = workers >= count / 2 + 1 ? count : 2 * workers;
  // Rounds up, so there may be fewer runs than wanted: 6 files and 2 workers want 4 runs, get
  // length 2 and start at 0, 2 and 4. With 0 workers or no files `wanted` is 0, and length 1
  // avoids the division.
  const std::size_t length = std::clamp<std::size_t>(
      wanted == 0 ? 1 : (count + wanted - 1) / wanted, 1, mediainfo_cli::kMaxBatchFiles);
  std::vector<std::size_t> starts;
  for (std::size_t begin = 0; begin < count; begin += length) {
    starts.push_back(begin);
  }
  return starts;
}

}  // namespace lumidex
