#pragma once
// 3MF packages for the 3MF reader's tests, made where the test runs: small
// ones by libzip, and ones whose model part repeats a piece many times as a
// deflate stream of their own, so that a part of gigabytes costs a package
// of kilobytes and is never held whole.
#include <cstdint>
#include <map>
#include <string>

namespace ph::test {

// The package relationships naming "/3D/3dmodel.model".
extern const char kRels[];

// A model part of these resources and build items.
std::string model(const std::string& resources, const std::string& build, const std::string& unit = "millimeter");

// A zip file of these parts (name -> bytes).
void writeZip(const std::string& path, const std::map<std::string, std::string>& parts);

// A zip file of one part `name`: head, `count` times piece, tail. The
// piece is deflated once and its compressed bytes repeated.
void writeRepeatedPart(const std::string& path, const std::string& name, const std::string& head,
                       const std::string& piece, std::uint64_t count, const std::string& tail);

}  // namespace ph::test
