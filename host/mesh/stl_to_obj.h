#pragma once
// A coloured binary STL turned into a Wavefront OBJ with shared, numbered
// vertices, its colours as materials of an MTL file, as texture coordinates
// on the colour spectrum texture, or as vertex colours. Faces of one colour
// are written in connected chains, so viewers see coherent patches.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ph {

class HostCore;
class TextOutFile;

// The tool's values, kept for the program run (the window's prompts show
// them); singlegroup, brightness and quadrantgroups start again at every
// run of the menu.
struct StlToObjSettings {
  std::string destname = "fromstl";
  std::string MaterialStr = "Material_";
  int singlegroup = 1;
  int brightness = 0;
  int spectrumcolors = 1;
  int quadrantgroups = 0;
  int withVertCol = 0;
};

// The depth-image mode: the STL holds a height field sampled from a picture
// (x, y in pixels, z the depth), written as an OBJ textured with it.
// The texture is 1136 pixels wide: a shift far beyond it means nothing.
constexpr int kMaxTextureShift = 100000;
struct DepthImageRun {
  std::string picture;
  int textureshift = 0;
  // The STL is read from here when given (a finished file not placed yet);
  // the log lines still name the STL.
  std::string readFrom;
};

// The bit of each coordinate of the face's first corner that is below 0
// (x bit 0, y bit 1, z bit 2).
int firstCornerOctant(const float corner[3]);

class StlToObj {
 public:
  explicit StlToObj(HostCore& core) : core_(core) {}

  // Reads `stl` and writes folder/destname.obj (and .mtl in material mode,
  // always in depth-image mode). Both are put in place only when both are
  // whole (the OBJ last); false, told, when the STL cannot be read, holds no
  // facet or a corner that is not a number, or an output cannot be written.
  // `depth` selects the depth-image mode. With `finished` the files are
  // finished and handed there (MTL, OBJ) for the caller to place.
  bool convert(const std::string& stl, const std::string& folder, const StlToObjSettings& settings,
               const DepthImageRun* depth = nullptr, std::vector<std::unique_ptr<TextOutFile>>* finished = nullptr);

  // Of the last run, for the log line and the tests.
  int facets = 0, vertices = 0, colours = 0;

 private:
  HostCore& core_;
};

}  // namespace ph
