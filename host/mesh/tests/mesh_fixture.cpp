/*
 * Reads binary STL files back for checks and gives each mesh test its own working folder. The
 * MeshTest constructor builds a fresh folder under the system temp directory and points the core's
 * file folder and program folder at it. It then prepares the tools window, and the destructor
 * deletes the folder again. readStl parses the 80-byte head, the declared count and every whole
 * 50-byte record. loadText and convert feed OBJ files through the reader and the OBJ road from
 * that folder.
 */
#include "host/mesh/tests/mesh_fixture.h"
#include "platform/testing/test_data.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ph::test {

namespace {
// Assembles the four bytes least significant first, so the result does not depend on the host's
// byte order; memcpy then reinterprets the 32 bits as a float.
float floatAt(const std::string& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<unsigned char>(b[at + std::size_t(i)]);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
}  // namespace

ReadStl readStl(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string b = ss.str();
  ReadStl s;
  // Anything shorter than the 80-byte head plus the 4-byte count yields a default ReadStl with no
  // facets and an empty head.
  if (b.size() < 84) return s;
  s.head = b.substr(0, 80);
  // The declared count is read as it stands and is never checked against the records found, so
  // tests can compare count with facets.size().
  for (int i = 3; i >= 0; --i) s.count = s.count << 8 | static_cast<unsigned char>(b[80 + std::size_t(i)]);
  // Each record holds a 12-byte normal, three 12-byte corners and a 2-byte attribute; a trailing
  // partial record is dropped, so 84 + 2*50 = 184 bytes and 200 bytes both give 2 facets.
  for (std::size_t at = 84; at + 50 <= b.size(); at += 50) {
    ReadFacet f;
    for (int i = 0; i < 3; ++i) f.normal[std::size_t(i)] = floatAt(b, at + 4 * std::size_t(i));
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i)
        f.corner[std::size_t(c)][std::size_t(i)] = floatAt(b, at + 12 + 12 * std::size_t(c) + 4 * std::size_t(i));
    // The attribute is little-endian too: byte 48 is the low byte and byte 49 the high byte.
    f.attribute = static_cast<std::uint16_t>(static_cast<unsigned char>(b[at + 48]) |
                                             static_cast<unsigned char>(b[at + 49]) << 8);
    s.facets.push_back(f);
  }
  return s;
}

void copyTestModel(const std::string& name, const std::string& folder) {
  std::filesystem::copy_file(plat::test::testDataDir() + "/mesh/" + name, folder + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

MeshTest::MeshTest() {
  // The process id and the test's name keep parallel runs and different tests apart; the
  // remove_all below clears what an earlier run of the same test left.
  dir = (std::filesystem::temp_directory_path() /
         ("meshtest-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Both folders point at the test folder, so the files the tools write there, such as
  // meshkit.log, can be found with at().
  core.s.file_folder = dir;
  core.progDir = dir + "/";
  tools.prepareWindow();
}

MeshTest::~MeshTest() { std::filesystem::remove_all(dir); }

bool MeshTest::logHas(const std::string& part) const {
  for (const auto& l : log())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

bool MeshTest::loadText(const std::string& objText) {
  writeText(at("model.obj"), objText);
  tools.state.workingFolder = dir;
  // The working folder set just above is what lets the bare name "model.obj" passed to loadObj be
  // resolved.
  std::FILE* f = std::fopen(at("model.obj").c_str(), "r");
  const bool ok = tools.reader.loadObj(f, "model.obj");
  std::fclose(f);
  return ok;
}

bool MeshTest::convert(const std::string& objName) { return tools.runObjFile(at(objName)); }

}  // namespace ph::test
