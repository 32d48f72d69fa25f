// Writes a UV sphere as a binary little-endian PLY with a colour at every
// vertex (float x y z, uchar red green blue; faces as a uchar count and int
// indices), for the mesh-tool benchmark:
//   make_ply_sphere OUT.ply RADIUS_MM TRIANGLES
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_ply_sphere OUT.ply RADIUS_MM TRIANGLES\n");
    return 2;
  }
  const std::string out = argv[1];
  const double r = std::atof(argv[2]);
  const long want = std::atol(argv[3]);
  // rings x segments quads, two triangles each, segments = 2 x rings.
  const int rings = std::max(2, int(std::sqrt(double(want) / 4.0)));
  const int segments = 2 * rings;
  const long vertices = long(rings + 1) * (segments + 1);
  const long triangles = 2L * rings * segments;
  std::string bytes = "ply\nformat binary_little_endian 1.0\ncomment UV sphere, per-vertex colours\n";
  bytes += "element vertex " + std::to_string(vertices) +
           "\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  bytes += "element face " + std::to_string(triangles) + "\nproperty list uchar int vertex_indices\nend_header\n";
  auto put = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
  for (int i = 0; i <= rings; ++i) {
    const double th = std::numbers::pi * i / rings;
    for (int j = 0; j <= segments; ++j) {
      const double ph = 2.0 * std::numbers::pi * j / segments;
      const float p[3] = {float(r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                          float(r * std::cos(th) + r)};
      put(p, sizeof p);
      const std::uint8_t c[3] = {std::uint8_t(255 * i / rings), std::uint8_t(255 * j / segments),
                                 std::uint8_t((i / 8 + j / 8) % 2 ? 255 : 40)};
      put(c, sizeof c);
    }
  }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const std::int32_t a = i * (segments + 1) + j, b = a + 1, c = a + segments + 1, d = c + 1;
      const std::int32_t t[2][3] = {{a, c, b}, {b, c, d}};
      for (const auto& tri : t) {
        const std::uint8_t three = 3;
        put(&three, 1);
        put(tri, sizeof tri);
      }
    }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %ld vertices, %ld triangles, %zu bytes\n", out.c_str(), vertices, triangles, bytes.size());
  return 0;
}
