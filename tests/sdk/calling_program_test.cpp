// The example programs built out of the tree the three ways a calling program takes the
// libraries in: find_package against an installed copy, pkg-config against the same copy, and
// add_subdirectory of the source tree. Each build is then run on a temporary BBS tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarn/tests/sdk/consumer_build.h"
#include "tarn/tests/sdk/example_runs.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/fido_example_check.h"

namespace {

// The Fido example's link line holds the Fido library and the ones below it, never the line's.
void ExpectFidoLinkLine(const std::string& link) {
  EXPECT_NE(link.find("libtarn-fidoproc.a"), std::string::npos) << link;
  EXPECT_NE(link.find("libtarn-platform.a"), std::string::npos) << link;
  EXPECT_EQ(link.find("libtarn-line"), std::string::npos) << link;
  EXPECT_EQ(link.find("libtarn-pc"), std::string::npos) << link;
}

TEST(CallingPrograms, BuiltWithFindPackageAgainstTheInstalledCopy) {
  TempDir dir;
  const std::string build = dir.Path("build");
  const BuildResult made =
      BuildCMakeProject(SourcePath("examples"), build, {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()});
  ASSERT_TRUE(made.Ok) << made.Log;
  const std::string link = ReadWholeFile(build + "/CMakeFiles/fido_example.dir/link.txt");
  EXPECT_NE(link.find(SdkLibDir(SdkPrefix()) + "/libtarn-fidoproc.a"), std::string::npos) << link;
  ExpectFidoLinkLine(link);
  ExpectNoEmulatedPc(build + "/fido_example");
  ExpectFidoExampleWorks(build + "/fido_example");
  ExpectFidoExampleRunsOnTheDemoTree(build + "/fido_example");
  ExpectLineExampleGreetsACaller(build + "/line_example");
}

TEST(CallingPrograms, BuiltWithPkgConfigAgainstTheInstalledCopy) {
  TempDir dir;
  const std::string pc = SdkLibDir(SdkPrefix()) + "/pkgconfig";
  const BuildResult fido = BuildWithPkgConfig(SourcePath("examples/fido_example.cpp"),
                                              dir.Path("fido_example"), "tarn-fidoproc", pc);
  ASSERT_TRUE(fido.Ok) << fido.Log;
  // The module's name of the last release, deprecated, still builds it.
  const BuildResult old_name = BuildWithPkgConfig(SourcePath("examples/fido_example.cpp"),
                                                  dir.Path("fido_example_old"), "tarn-fido", pc);
  ASSERT_TRUE(old_name.Ok) << old_name.Log;
  ExpectFidoExampleWorks(dir.Path("fido_example_old"));
  const BuildResult line = BuildWithPkgConfig(SourcePath("examples/line_example.cpp"),
                                              dir.Path("line_example"), "tarn-line", pc);
  ASSERT_TRUE(line.Ok) << line.Log;
  ExpectNoEmulatedPc(dir.Path("fido_example"));
  ExpectFidoExampleWorks(dir.Path("fido_example"));
  ExpectFidoExampleRunsOnTheDemoTree(dir.Path("fido_example"));
  ExpectLineExampleGreetsACaller(dir.Path("line_example"));
}

// The source tree as a subproject builds the libraries alone for its parent: no GoogleTest (its
// search is switched off here, so asking for it would fail), no tests, no install rules and no
// packages of its own.
TEST(CallingPrograms, BuiltWithAddSubdirectoryOfTheSourceTree) {
  TempDir dir;
  const std::string build = dir.Path("build");
  const BuildResult made = BuildCMakeProject(SourcePath("examples"), build,
                                             {"-DTARN_SOURCE_DIR=" + std::string(TPURG_SOURCE_DIR),
                                              "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
  ASSERT_TRUE(made.Ok) << made.Log;
  ExpectFidoLinkLine(ReadWholeFile(build + "/CMakeFiles/fido_example.dir/link.txt"));
  ExpectNoEmulatedPc(build + "/fido_example");
  ExpectFidoExampleWorks(build + "/fido_example");
  ExpectFidoExampleRunsOnTheDemoTree(build + "/fido_example");
  ExpectLineExampleGreetsACaller(build + "/line_example");

  const ProgramRun tests = Shell(Quoted(TPURG_CTEST) + " -N", build);
  EXPECT_NE(tests.Output.find("Total Tests: 0"), std::string::npos) << tests.Output;
  EXPECT_FALSE(PathExists(build + "/CPackConfig.cmake"));
  EXPECT_FALSE(PathExists(build + "/tarn/CPackConfig.cmake"));
  const ProgramRun install = Shell(Quoted(TPURG_CMAKE) + " --install " + Quoted(build) +
                                   " --prefix " + Quoted(dir.Path("prefix")));
  EXPECT_EQ(install.ExitStatus, 0) << install.Output;
  EXPECT_FALSE(PathExists(dir.Path("prefix"))) << "the subproject installed something";
}

// The ```<language> block of the project's documentation (README.md, doc/*.md) whose text begins
// with `opening`; "" when there is none.
std::string DocumentedBlock(const std::string& language, const std::string& opening) {
  std::vector<std::string> pages = {SourcePath("README.md")};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("doc"), ec)) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path().string());
  }
  const std::string fence = "```" + language + "\n";
  for (const std::string& page : pages) {
    const std::string text = ReadWholeFile(page);
    const size_t at = text.find(fence + opening);
    if (at == std::string::npos) continue;
    const size_t start = at + fence.size();
    return text.substr(start, text.find("```", start) - start);
  }
  return "";
}

// Runs the quick start in the main directory of a demo BBS that the installed copy's demo tree
// maker laid out in `dir`, as the page says; the screen's lines and the program's come in order.
void ExpectQuickStartRunsOnTheDemoTree(const std::string& program, TempDir& dir) {
  MakeDemoBbs(dir.path(), SdkDemoTreeMaker(SdkPrefix()));
  if (::testing::Test::HasFatalFailure()) return;
  ProgramOptions options;
  options.Directory = dir.Path("demo/Tarn");
  options.Env = {"TERM=dumb"};
  const ProgramRun run = RunProgram(program, {"NETWORKID=1"}, options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  const size_t loaded = run.Output.find("Loading Fido Configuration\n");
  const size_t printed =
      run.Output.find("This system is 2:250/1, its netmail in C:\\TARN\\NET\\FIDO\n");
  EXPECT_NE(loaded, std::string::npos) << run.Output;
  EXPECT_NE(printed, std::string::npos) << run.Output;
  EXPECT_LT(loaded, printed) << "the screen's lines and the program's in the order made";
  EXPECT_NE(run.Output.find("\nWrote C:\\TARN\\NET\\FIDO\\1.MSG\n"), std::string::npos)
      << run.Output;
  const std::string stored = ReadWholeFile(dir.Path("demo/Tarn/Net/Fido/1.msg"));
  EXPECT_NE(stored.find("Hello from netmail_tool.\r"), std::string::npos) << stored;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("demo/Tarn"))) {
    EXPECT_NE(entry.path().extension(), ".log") << "a trace log left: " << entry.path();
    EXPECT_NE(entry.path().filename(), "netmail.txt") << "the message's text left behind";
  }
}

// The quick start of the documentation, as a newcomer copies it: built against the installed
// copy with pkg-config and with the CMake project beside it on the page, each run on the demo
// tree as the page says.
TEST(CallingPrograms, TheDocumentedQuickStartBuildsAndRunsOnTheDemoTree) {
  const std::string program = DocumentedBlock("cpp", "// netmail_tool.cpp:");
  ASSERT_FALSE(program.empty()) << "no quick start in README.md or doc/";
  const std::string project =
      DocumentedBlock("cmake", "cmake_minimum_required(VERSION 3.16)\nproject(netmail_tool ");
  ASSERT_FALSE(project.empty()) << "no CMake project of the quick start in README.md or doc/";
  {
    SCOPED_TRACE("pkg-config");
    TempDir dir;
    dir.Write("netmail_tool.cpp", program);
    const BuildResult built =
        BuildWithPkgConfig(dir.Path("netmail_tool.cpp"), dir.Path("netmail_tool"), "tarn-fidoproc",
                           SdkLibDir(SdkPrefix()) + "/pkgconfig");
    ASSERT_TRUE(built.Ok) << built.Log;
    ExpectQuickStartRunsOnTheDemoTree(dir.Path("netmail_tool"), dir);
  }
  {
    SCOPED_TRACE("find_package");
    TempDir dir;
    dir.Write("src/netmail_tool.cpp", program);
    dir.Write("src/CMakeLists.txt", project);
    const BuildResult built = BuildCMakeProject(dir.Path("src"), dir.Path("build"),
                                                {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()});
    ASSERT_TRUE(built.Ok) << built.Log;
    ExpectQuickStartRunsOnTheDemoTree(dir.Path("build/netmail_tool"), dir);
  }
}

// A pkg-config build against libraries built with the sanitizers gets their runtime from the
// modules, with no flags of its own: the archives cannot link without it. Against plain
// libraries the modules bring no sanitizer.
TEST(CallingPrograms, APkgConfigBuildGetsTheSanitizersOfSanitizedLibraries) {
  const std::string pc = SdkLibDir(SdkPrefix()) + "/pkgconfig";
  const ProgramRun libs = Shell("PKG_CONFIG_LIBDIR=" + Quoted(pc) +
                                " PKG_CONFIG_PATH= pkg-config --libs tarn-fidoproc tarn-line");
  ASSERT_EQ(libs.ExitStatus, 0) << libs.Output;
  if (!SanitizedBuild()) {
    EXPECT_EQ(libs.Output.find("-fsanitize"), std::string::npos) << libs.Output;
    return;
  }
  EXPECT_NE(libs.Output.find("-fsanitize=address,undefined"), std::string::npos) << libs.Output;
  TempDir dir;
  const BuildResult fido = BuildWithPkgConfig(SourcePath("examples/fido_example.cpp"),
                                              dir.Path("fido_example"), "tarn-fidoproc", pc, false);
  ASSERT_TRUE(fido.Ok) << fido.Log;
  const ProgramRun symbols = Shell("nm " + Quoted(dir.Path("fido_example")));
  EXPECT_NE(symbols.Output.find("__asan_"), std::string::npos) << "fido_example not sanitized";
  ExpectFidoExampleWorks(dir.Path("fido_example"));
}

// The examples project's own sanitizer option compiles and links the examples with the
// sanitizers, with no flags from outside: against the plain installed copy, and against the
// sanitized one, whose archives cannot link without their runtime. In a sanitized build tree the
// libraries are also built from source that way, through add_subdirectory.
TEST(CallingPrograms, BuiltWithTheExamplesProjectsSanitizerOption) {
  TempDir dir;
  struct Variant {
    const char* Name;
    std::vector<std::string> Definitions;
    bool Run;
  } variants[] = {
      {"installed", {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()}, true},
      {"from source",
       {"-DTARN_SOURCE_DIR=" + std::string(TPURG_SOURCE_DIR),
        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
       SanitizedBuild()},
  };
  for (const Variant& v : variants) {
    if (!v.Run) continue;
    SCOPED_TRACE(v.Name);
    const std::string build = dir.Path(v.Name);
    std::vector<std::string> definitions = v.Definitions;
    definitions.push_back("-DTPURG_SANITIZE=ON");
    const BuildResult made = BuildCMakeProject(SourcePath("examples"), build, definitions, false);
    ASSERT_TRUE(made.Ok) << made.Log;
    for (const char* example : {"fido_example", "line_example"}) {
      const std::string link = ReadWholeFile(build + "/CMakeFiles/" + example + ".dir/link.txt");
      EXPECT_NE(link.find("-fsanitize=address,undefined"), std::string::npos) << link;
      const ProgramRun symbols = Shell("nm " + Quoted(build + "/" + example));
      EXPECT_NE(symbols.Output.find("__asan_"), std::string::npos) << example << " not sanitized";
    }
    ExpectFidoExampleWorks(build + "/fido_example");
    ExpectLineExampleGreetsACaller(build + "/line_example");
  }
}

}  // namespace
