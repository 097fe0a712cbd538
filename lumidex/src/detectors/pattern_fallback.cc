/*
 * Answers with the unknown record, which carries only the path.
 */
#include "lumidex/src/detectors/pattern_fallback.h"

namespace lumidex::pattern_fallback {

MediaIdentity detect(const std::string& path) {
  return MediaIdentity::unknown(path);
}

}  // namespace lumidex::pattern_fallback
