#pragma once

// What a tool detector gives back, and the limits every tool run shares.

#include <chrono>
#include <optional>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "lumidex/src/models.h"

namespace lumidex {

// An identity, nothing (the tool ran but did not identify the file), or the
// OS failure that kept the tool from running.
using DetectOutcome = tl::expected<std::optional<MediaIdentity>, platform::OsError>;

// Both tools are known to hang on some corrupt files; a hung run would hold
// its worker forever and the caller would get no documents at all. A run that
// passes this limit is ended and counts as a crash (non-zero exit).
inline constexpr std::chrono::seconds kToolTimeLimit{120};

}  // namespace lumidex
