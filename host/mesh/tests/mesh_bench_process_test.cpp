// The hollowing benchmark run as a program: a run that writes nothing says
// why and ends with status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/mesh/tests/stl_files.h"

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
