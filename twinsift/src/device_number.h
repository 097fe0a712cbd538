#pragma once

// A device of one run by number.

#include <cstdint>

namespace twinsift {

// The devices (FileMeta::device) a run's files lie on, numbered by the size
// scan in the order it meets them: four bytes where the system's device
// identifier takes eight, and a type of its own, so no other number stands
// in for it.
enum class DeviceNumber : std::uint32_t {};

}  // namespace twinsift
