#pragma once

// The last detector of the chain: it always answers, and knows nothing.

#include <string>

#include "lumidex/src/models.h"

namespace lumidex::pattern_fallback {

// MediaIdentity::unknown(path); neither the path's text nor the file is examined.
MediaIdentity detect(const std::string& path);

}  // namespace lumidex::pattern_fallback
