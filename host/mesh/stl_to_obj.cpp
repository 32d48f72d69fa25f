/*
 * Turns a binary STL into an OBJ file, with an MTL file in material and depth-image modes. The
 * first pass reads every facet and numbers each distinct corner by its exact 12 bytes and each
 * distinct attribute as a colour. It also records, for every vertex, the faces that use it, and
 * for every colour, its faces in file order. The output pass writes materials, vertices (with
 * vertex colours, or projected with texture coordinates in depth-image mode), spectrum texture
 * coordinates, and then the faces. Faces go through Writer, which follows shared vertices between
 * faces of one colour number and sets each written face's colour to 0, so the outer loops skip it.
 * Both files are finished before either is placed or handed to the caller.
 */
#include "host/mesh/stl_to_obj.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/mesh/obj_to_stl.h"
#include "host/mesh/stl_stream.h"
#include "host/mesh/text_out_file.h"

namespace ph {

namespace {

// Chains follow neighbours only this deep; faces cut off start chains of
// their own later.
constexpr int kChainDepth = 500;

using CornerBytes = std::array<unsigned char, 12>;
struct CornerHash {
  // Mixes each of the 12 bytes into a 64-bit value with an xor and a multiply. Keys are raw bytes,
  // so 0.0 and -0.0 are different vertices.
  std::size_t operator()(const CornerBytes& b) const {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    return std::size_t(h);
  }
};

// The 5-bit red, green and blue fields of an attribute, bit 15 ignored.
int red5(std::uint16_t a) { return a >> 10 & 31; }
int green5(std::uint16_t a) { return a >> 5 & 31; }
int blue5(std::uint16_t a) { return a & 31; }

using OutFile = TextOutFile;

// One facet as vertex numbers and a colour number. The colour number changes to 0 once the face is
// written.
struct Face {
  std::int32_t colour = 0;  // colour number from 1; 0 once written
  std::int32_t v[3] = {0, 0, 0};
  std::uint16_t attribute = 0;
  // The value of firstCornerOctant for the facet, 0 to 7.
  int octant = 0;
};

// Writes faces and their neighbours. It holds the converter's face list and changes the colours in
// it, so any face is written at most once.
class Writer {
 public:
  Writer(OutFile& out, std::vector<Face>& faces, const std::vector<std::vector<std::int32_t>>& uses, bool spectrum,
         bool depth)
      : out_(out), faces_(faces), uses_(uses), spectrum_(spectrum), depth_(depth) {}

  void faceLine(const Face& f, std::int32_t colour) {
    // In depth mode each vertex has exactly one vt line, so the texture index equals the vertex
    // index.
    if (depth_) {
      out_.print("f %d/%d %d/%d %d/%d\n", f.v[0], f.v[0], f.v[1], f.v[1], f.v[2], f.v[2]);
    } else if (spectrum_) {
      const std::int32_t t = 3 * colour;
      out_.print("f %d/%d %d/%d %d/%d\n", f.v[0], t - 2, f.v[1], t - 1, f.v[2], t);
    } else {
      out_.print("f %d %d %d\n", f.v[0], f.v[1], f.v[2]);
    }
  }

  // The face and its same-coloured neighbourhood: the first neighbour
  // found continues the chain, the others start chains one level deeper.
  void writeFaceChain(std::int32_t start, int depth) {
    const std::int32_t colour = faces_[std::size_t(start)].colour;
    // The start face is cleared before the loop so that its own vertex lists do not pick it up
    // again.
    faces_[std::size_t(start)].colour = 0;
    for (std::int32_t cur = start; cur >= 0;) {
      const Face& f = faces_[std::size_t(cur)];
      faceLine(f, colour);
      std::int32_t next = -1;
      // Past the depth limit a chain ends at its current face. Neighbours left unwritten keep
      // their colour and later start chains of their own from the caller's loops.
      if (depth < kChainDepth) {
        for (int k = 0; k < 3; ++k) {
          const auto& use = uses_[std::size_t(f.v[k])];
          // Newest user first.
          for (auto it = use.rbegin(); it != use.rend(); ++it) {
            Face& g = faces_[std::size_t(*it)];
            // Written faces (colour 0) and faces of other colours are passed over.
            if (g.colour != colour) continue;
            if (next < 0) {
              next = *it;
              // The chosen next face is cleared at once, so another vertex of the same face cannot
              // choose it a second time.
              g.colour = 0;
            } else {
              // The other neighbours are written whole, one level deeper, before the chain moves
              // on to its next face.
              writeFaceChain(*it, depth + 1);
            }
          }
        }
      }
      cur = next;
    }
  }

 private:
  OutFile& out_;
  std::vector<Face>& faces_;
  const std::vector<std::vector<std::int32_t>>& uses_;
  bool spectrum_, depth_;
};

}  // namespace

int firstCornerOctant(const float corner[3]) {
  // A corner at (-1, 2, -3) gives bits 0 and 2, so octant 5; a coordinate of exactly 0 counts as
  // not negative.
  int q = 0;
  for (int k = 0; k < 3; ++k)
    if (corner[k] < 0.0f) q |= 1 << k;
  return q;
}

bool StlToObj::convert(const std::string& stl, const std::string& folder, const StlToObjSettings& set,
                       const DepthImageRun* depth, std::vector<std::unique_ptr<TextOutFile>>* finished) {
  // The counters describe only this run and are also read after a failure.
  facets = vertices = colours = 0;
  // Depth-image runs are always in material mode.
  const bool vertexColours = !depth && set.withVertCol != 0;
  const bool spectrum = !depth && !vertexColours && set.spectrumcolors != 0;
  const bool quadrants = set.quadrantgroups != 0;
  const bool singlegroup = set.singlegroup != 0 && !quadrants;

  // Checked before the STL is opened, so a bad shift writes nothing.
  if (depth && (depth->textureshift < -kMaxTextureShift || depth->textureshift > kMaxTextureShift)) {
    core_.memoPrintf("textureshift %d: it must lie from %d to %d pixels; %s not converted", depth->textureshift,
                     -kMaxTextureShift, kMaxTextureShift, stl);
    return false;
  }
  StlReader in(core_);
  // In depth mode the facets may come from readFrom while the messages still name stl.
  if (!in.open(depth && !depth->readFrom.empty() ? depth->readFrom : stl, stl)) return false;
  std::unordered_map<CornerBytes, std::int32_t, CornerHash> vertexNumbers;
  // Slot 0 is unused, so vertex numbers start at 1 as OBJ indices do.
  std::vector<std::array<float, 3>> positions(1);                   // by vertex number, from 1
  std::vector<std::vector<std::int32_t>> uses(1);                   // faces using each vertex
  std::unordered_map<std::uint16_t, std::int32_t> colourNumbers;
  std::vector<std::uint16_t> colourAttribute(1);                    // by colour number, from 1
  std::vector<std::vector<std::int32_t>> colourFaces(1);            // in file order
  std::vector<Face> faces;
  // Progress is logged at every further 10000 vertices or colours.
  int vertexMark = 10000, colourMark = 10000;
  stlFacet sf;
  while (in.next(sf)) {
    // One corner that is not finite refuses the whole file before anything is written.
    if (!finiteCorners(sf)) {
      core_.memoPrintf("%s: facet %d has a corner that is not a number: not converted", stl, facets + 1);
      return false;
    }
    const std::int32_t index = std::int32_t(faces.size());
    Face f;
    f.attribute = sf.attribute;
    f.octant = firstCornerOctant(sf.corner[0].data());
    for (int k = 0; k < 3; ++k) {
      CornerBytes key;
      std::memcpy(key.data(), sf.corner[k].data(), 12);
      // A corner seen before gets its existing number; a new one gets the next number, which
      // equals its place in positions.
      auto [it, isNew] = vertexNumbers.try_emplace(key, std::int32_t(positions.size()));
      if (isNew) {
        positions.push_back(sf.corner[k]);
        uses.emplace_back();
        if (++vertices >= vertexMark) {
          core_.memoPrintf("%d vertices", vertices);
          vertexMark += 10000;
        }
      }
      f.v[k] = it->second;
      // Faces are appended in file order, so Writer's reverse walk takes the newest user first.
      uses[std::size_t(it->second)].push_back(index);
    }
    // Colours are keyed by the whole 16-bit attribute, so values that differ only in bit 15 are
    // two colours.
    auto [c, isNewColour] = colourNumbers.try_emplace(sf.attribute, std::int32_t(colourAttribute.size()));
    if (isNewColour) {
      colourAttribute.push_back(sf.attribute);
      colourFaces.emplace_back();
      if (++colours >= colourMark) {
        core_.memoPrintf("%smark %d", "colorcount", colours);
        colourMark += 10000;
      }
    }
    f.colour = c->second;
    colourFaces[std::size_t(f.colour)].push_back(index);
    faces.push_back(f);
    ++facets;
  }
  // A read error has already been reported by the reader.
  if (in.failed()) return false;
  if (faces.empty()) {
    core_.memoPrintf("%s holds no facets: no OBJ written", stl);
    return false;
  }
  core_.logVars("triangcount", facets, "colorcount", colours, "verticount", vertices);

  const std::string destname = depth ? fileCore(depth->picture) : set.destname;
  const std::string base = folder + "/" + destname;
  auto mtlFile = std::make_unique<OutFile>(core_, base + ".mtl");
  OutFile& mtl = *mtlFile;
  // The MTL is written in material mode, which includes depth-image mode.
  const bool writeMtl = !spectrum && !vertexColours;
  if (writeMtl) {
    if (!mtl.open()) return false;
    mtl.put("#Orlim stl convert\n\n");
    for (std::size_t i = 1; i < colourAttribute.size(); ++i) {
      // In depth mode every material is white and gets its colour from the picture through map_Kd.
      const std::uint16_t a = depth ? 0xFFFF : colourAttribute[i];
      // brightness/256 is added to each channel before clamping: a field of 16 with brightness 32
      // gives 16/31 + 0.125 ≈ 0.641.
      const float lift = float(set.brightness) * (1.0f / 256.0f);
      auto channel = [&](int field) { return double(clampFloat(float(field) * (1.0f / 31.0f) + lift, 0.0f, 1.0f)); };
      mtl.print("newmtl %s%d\nKa 0.0000 0.0000 0.0000\nKd %4.3f %4.3f %4.3f\nKs 1.0000 1.0000 1.0000\n"
                "Tf 0.0000 0.0000 0.0000\nd 1.0000\nNs 0\n",
                set.MaterialStr, int(i), channel(red5(a)), channel(green5(a)), channel(blue5(a)));
      if (depth) mtl.print("map_Kd %s\n\n", fileNamePart(depth->picture));
      else mtl.put("\n");
    }
  }

  auto objFile = std::make_unique<OutFile>(core_, base + ".obj");
  OutFile& obj = *objFile;
  if (!obj.open()) return false;
  if (spectrum) obj.put("# Orlim\nmtllib spectrum.mtl\n");
  else if (!vertexColours) obj.print("# Orlim\nmtllib %s.mtl\n", destname);

  // With vertex colours: the mean 5-bit fields of the faces around each vertex.
  std::vector<std::array<std::int64_t, 4>> vertexSums;
  if (vertexColours) {
    // Slot 0 counts faces; slots 1 to 3 hold the summed red, green and blue fields of the faces
    // around the vertex.
    vertexSums.assign(positions.size(), {0, 0, 0, 0});
    for (const Face& f : faces)
      for (int k = 0; k < 3; ++k) {
        auto& s = vertexSums[std::size_t(f.v[k])];
        ++s[0];
        s[1] += red5(f.attribute);
        s[2] += green5(f.attribute);
        s[3] += blue5(f.attribute);
      }
  }
  for (std::size_t n = 1; n < positions.size(); ++n) {
    const auto& p = positions[n];
    if (depth) {
      const double x = p[0], y = p[1], z = p[2];
      obj.print("v %6.5f %6.5f %6.5f\n", -(x - 211.0) * z * 2.5452 * 0.001, (y - 158.0) * z * 2.5452 * 0.001, -z);
      // A zero depth is replaced before it is used as a divisor.
      const double zz = z == 0.0 ? 1e-8 : z;
      const double u = double(0.00088028f) * x + (double(depth->textureshift) + 372.0) / 1136.0 + (9806.0 / zz - 9.8) / 1136.0;
      const double v = double(-0.0015625f) * y + double(-0.009375f);
      obj.print("vt %6.5f %6.5f\n", u, v);
      continue;
    }
    obj.print("v %6.5f %6.5f %6.5f", double(p[0]), double(p[1]), double(p[2]));
    if (vertexColours) {
      const auto& s = vertexSums[n];
      // The mean field is divided by 32: faces with red 31 and 15 give a mean of 23 and write
      // about 0.71875.
      for (int c = 1; c <= 3; ++c) obj.print(" %6.5f", double(s[std::size_t(c)]) * 1.000001 / double(s[0]) * 0.03125);
    }
    obj.put("\n");
  }

  if (spectrum) {
    for (std::size_t i = 1; i < colourAttribute.size(); ++i) {
      // Bit 15 is cleared first, so it cannot reach the red field.
      const std::uint16_t c = colourAttribute[i] & 0x7FFF;
      int r = red5(c), g = green5(c), b = blue5(c);
      if (set.brightness != 0) {
        // Here brightness/8 is added to each 5-bit field; brightness 20 adds 2, and fields stay
        // within 0 to 31.
        const int lift = set.brightness / 8;
        r = clampInt(r + lift, 0, 31);
        g = clampInt(g + lift, 0, 31);
        b = clampInt(b + lift, 0, 31);
      }
      // Red and green choose a 32-pixel cell, blue bits 1 and 3 choose an x offset of 0, 8, 16 or
      // 24 pixels, and blue bits 2 and 4 choose the same range in y. For r=1, g=2, b=3 this gives
      // X=40 and Y=64, so u=0.0390625 and v=0.9375.
      const int X = r * 32 + 4 * ((b & 2) + (b & 8) / 2);
      const int Y = g * 32 + 2 * ((b & 4) + (b & 16) / 2);
      const double u = X / 1024.0, v = 1.0 - Y / 1024.0, px = 1.0 / 1024.0;
      // Blue bit 0 chooses which of the two small triangles in the offset cell the face samples.
      if ((b & 1) == 0) obj.print("vt %g %g\nvt %g %g\nvt %g %g\n", u, v, u + 6 * px, v, u, v - 6 * px);
      else obj.print("vt %g %g\nvt %g %g\nvt %g %g\n", u + 7 * px, v - px, u + 7 * px, v - 7 * px, u + px, v - 7 * px);
    }
    if (!quadrants) obj.put("\n\ng all\nusemtl spectrum\n");
  }

  Writer w(obj, faces, uses, spectrum, depth != nullptr);
  if (quadrants) {
    // Chains follow colour only, so a chain started in one octant can take in faces of other
    // octants, and glass faces too. Those faces are already at colour 0 when their own octant
    // comes up.
    for (int q = 0; q < 8; ++q) {
      obj.print("g quad_%d\n", q);
      obj.put("usemtl spectrum\n");
      for (std::size_t i = 0; i < faces.size(); ++i)
        if (faces[i].colour != 0 && faces[i].octant == q && faces[i].attribute != glasscode)
          w.writeFaceChain(std::int32_t(i), 0);
      obj.print("g inquad_%d\n", q);
      obj.put("usemtl nocolor\n");
      for (Face& f : faces)
        if (f.colour != 0 && f.octant == q && f.attribute == glasscode) {
          // Glass faces left unwritten go out one by one, without chains or texture indices.
          obj.print("f %d %d %d\n", f.v[0], f.v[1], f.v[2]);
          f.colour = 0;
        }
    }
  } else {
    if (singlegroup) obj.put("g object_00\n");
    int chain = 0;
    // Colours are taken in number order and faces in file order. Every face still unwritten starts
    // a new chain, and outside spectrum mode each chain gets its own numbered group.
    for (std::size_t i = 1; i < colourFaces.size(); ++i)
      for (std::int32_t index : colourFaces[i]) {
        if (faces[std::size_t(index)].colour == 0) continue;
        ++chain;
        if (!spectrum) {
          if (!singlegroup) obj.print("g object_%d\n", chain);
          if (!vertexColours) obj.print("usemtl %s%d\n", set.MaterialStr, int(i));
        }
        w.writeFaceChain(index, 0);
      }
  }
  // Both files are finished before either is placed, so a failure leaves no half-written pair.
  if ((writeMtl && !mtl.finish()) || !obj.finish()) return false;
  if (finished) {
    if (writeMtl) finished->push_back(std::move(mtlFile));
    finished->push_back(std::move(objFile));
    return true;
  }
  // The OBJ names the MTL: it is put in place last.
  return (!writeMtl || mtl.place()) && obj.place();
}

}  // namespace ph
