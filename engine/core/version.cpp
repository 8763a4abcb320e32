#include "korvane_version.h"

#include "engine/core/record.hpp"

namespace korvane {

// Only this file sees the generated header, so a new version rebuilds one
// source instead of everything that includes record.hpp.
const char* const kVersion = KORVANE_VERSION_TEXT;

}  // namespace korvane
