// The mesh benchmark run as a program: a run that writes nothing says why
// and ends with status 1, also when memory runs out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/mesh/tests/stl_files.h"
#include "host/mesh/tests/threemf_packages.h"

using namespace ph::test;

namespace {

struct BenchRun {
  int status = -1;
  std::string errors;
};

BenchRun runBench(const std::string& dir, const std::string& args) {
  const std::string err = dir + "/stderr.txt";
  const std::string command = std::string(MESH_BENCH_PATH) + " " + args + " >/dev/null 2>" + err;
  const int raw = std::system(command.c_str());
  BenchRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  r.errors = text.str();
  return r;
}

}  // namespace

TEST(MeshBenchHollow, AnOutputThatCannotBeWrittenIsToldAndEndsWithStatus1) {
  char pattern[] = "/tmp/meshbenchXXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  writeStl(dir + "/cube.stl", boxFacets({0, 0, 0}, {20, 20, 20}, 0xFC00));
  std::filesystem::create_directory(dir + "/out.stl");  // a folder in the output's place
  const std::string missing = dir + "/no/such/folder/out.stl";
  for (const std::string& out : {dir + "/out.stl", missing}) {
    SCOPED_TRACE(out);
    const BenchRun r = runBench(dir, "hollow " + dir + "/cube.stl " + out + " 1 3 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("unable to write to file: " + out), std::string::npos) << r.errors;
  }
  const BenchRun ok = runBench(dir, "hollow " + dir + "/cube.stl " + dir + "/good.stl 1 3 0");
  EXPECT_EQ(ok.status, 0) << ok.errors;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/good.stl"));
  std::filesystem::remove_all(dir);
}

// Under an address-space limit a model too large for it is told with its
// name and the run ends with status 1 (before: std::bad_alloc escaped and
// the program aborted, status 134).
TEST(MeshBenchImport, ALackOfMemoryIsToldAndEndsWithStatus1) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  char pattern[] = "/tmp/meshbenchXXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  auto statusWithin = [](long kib, const std::string& args) {
    const std::string command = "ulimit -v " + std::to_string(kib) + "; exec " + MESH_BENCH_PATH + " " + args;
    const int raw = std::system(("sh -c '" + command + "'").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  // The least address space (in KiB, to 8 MiB) the program starts in: it
  // then prints its usage and ends with status 2.
  long low = 8 << 10, high = 8 << 20;
  while (high - low > 8 << 10) {
    const long mid = (low + high) / 2;
    (statusWithin(mid, ">/dev/null 2>&1") == 2 ? high : low) = mid;
  }
  // Five million vertices want 120 MB and more; 64 MB more than the start
  // cannot hold them.
  const std::string model = dir + "/vertices.3mf";
  std::string piece;
  for (int i = 0; i < 32768; ++i) piece += "<vertex x=\"1\" y=\"2\" z=\"3\"/>\n";
  writeRepeatedPart(model, "3D/3dmodel.model",
                    "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" "
                    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\">"
                    "<mesh><vertices>\n",
                    piece, 153,
                    "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
                    "</resources><build><item objectid=\"1\"/></build></model>\n");
  EXPECT_EQ(statusWithin(high + (64 << 10), model + " " + dir + " >/dev/null 2>" + dir + "/stderr.txt"), 1);
  std::ifstream in(dir + "/stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("not enough memory to read " + model), std::string::npos) << text.str();
  EXPECT_FALSE(std::filesystem::exists(dir + "/convertedobj.stl"));
  std::filesystem::remove_all(dir);
}

// A model named as the output's ".part" is read and kept: the new files
// have names nobody chose.
TEST(MeshBenchHollow, AnInputNamedAsTheOutputsPartIsKept) {
  char pattern[] = "/tmp/meshbenchXXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  writeStl(dir + "/z.stl.part", boxFacets({0, 0, 0}, {20, 20, 20}, 0xFC00));
  const auto before = std::filesystem::file_size(dir + "/z.stl.part");
  const BenchRun r = runBench(dir, "hollow " + dir + "/z.stl.part " + dir + "/z.stl 1 3 0");
  EXPECT_EQ(r.status, 0) << r.errors;
  ASSERT_TRUE(std::filesystem::is_regular_file(dir + "/z.stl.part"));
  EXPECT_EQ(std::filesystem::file_size(dir + "/z.stl.part"), before);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/z.stl"));
  std::filesystem::remove_all(dir);
}
