#pragma once
// Numbers read from text, the one strict reading of the mesh readers and
// the simplifier (no Qt, so the outside tools use it too).
#include <string_view>

namespace plat {

// A whole text as a finite number (an optional sign, digits, ".", exponent);
// false for anything else, "nan", "inf" and numbers beyond a double's range
// included. A number too close to 0 for a double ("1e-400") reads as 0.
bool parseNumber(std::string_view text, double& out);

}  // namespace plat
