// The two Debian packages that cpack makes of the build: tpurg (the program) and libtarn-dev (the
// libraries for calling programs). Both must pass lintian without an error or a warning, and a
// calling program must build against the libraries unpacked into a directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tarn/tests/sdk/consumer_build.h"
#include "tarn/tests/sdk/example_runs.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/fido_example_check.h"

namespace {

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Listed(const std::string& listing, const std::string& path) {
  return listing.find(" " + path + "\n") != std::string::npos;
}

struct Packages {
  TempDir Dir;
  std::string Program;  // file names in dir
  std::string Libraries;
  std::string Made;  // what cpack said
};

// Runs cpack on the build tree; both packages' names, or a failure.
void MakePackages(Packages& p) {
  const std::string config = std::string(TPURG_BINARY_DIR) + "/CPackConfig.cmake";
  const ProgramRun pack = Shell(
      Quoted(TPURG_CPACK) + " -G DEB --config " + Quoted(config) + " -B " + Quoted(p.Dir.path()),
      p.Dir.path());
  p.Made = pack.Output;
  ASSERT_EQ(pack.ExitStatus, 0) << pack.Output;
  const ProgramRun arch = Shell("dpkg --print-architecture");
  const std::string a = Lines(arch.Output).empty() ? "" : Lines(arch.Output)[0];
  const ProgramRun found = Shell("ls *.deb", p.Dir.path());
  EXPECT_EQ(found.Output, "libtarn-dev_5.60.00_" + a + ".deb\ntpurg_5.60.00_" + a + ".deb\n")
      << pack.Output;
  p.Program = "tpurg_5.60.00_" + a + ".deb";
  p.Libraries = "libtarn-dev_5.60.00_" + a + ".deb";
}

TEST(DebianPackages, ProgramAndLibrariesPassLintianAndBuildACallingProgramUnpacked) {
  if (!HaveProgram("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed: no Debian package test";
  Packages p;
  ASSERT_NO_FATAL_FAILURE(MakePackages(p));
  const std::string& dir = p.Dir.path();

  // lintian: not one error or warning (it says so on a line of its own, "E: " or "W: ").
  if (HaveProgram("lintian")) {
    const ProgramRun lint = Shell("lintian --fail-on error,warning " + Quoted(p.Program) + " " +
                                      Quoted(p.Libraries) + " 2>&1",
                                  dir);
    EXPECT_EQ(lint.ExitStatus, 0) << lint.Output;
    for (const std::string& line : Lines(lint.Output)) {
      EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    }
  } else {
    ADD_FAILURE() << "lintian is not installed (tools/prerequisites.sh tests installs it)";
  }

  // The fields: the maintainer of the build's configuration, description lines within 80
  // columns, the sections of a program and of a library's development files.
  for (const std::string& deb : {p.Program, p.Libraries}) {
    SCOPED_TRACE(deb);
    const ProgramRun fields = Shell(
        "dpkg-deb --field " + Quoted(deb) + " Package Version Maintainer Section Architecture",
        dir);
    EXPECT_NE(fields.Output.find("\nVersion: 5.60.00\n"), std::string::npos) << fields.Output;
    EXPECT_NE(fields.Output.find("\nMaintainer: " + std::string(TPURG_DEBIAN_MAINTAINER) + "\n"),
              std::string::npos)
        << fields.Output;
    const ProgramRun description = Shell("dpkg-deb --field " + Quoted(deb) + " Description", dir);
    EXPECT_GE(Lines(description.Output).size(), 3u) << description.Output;
    for (const std::string& line : Lines(description.Output)) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  EXPECT_EQ(Shell("dpkg-deb --field " + Quoted(p.Program) + " Package Section", dir).Output,
            "Package: tpurg\nSection: utils\n");
  EXPECT_EQ(Shell("dpkg-deb --field " + Quoted(p.Libraries) + " Package Section", dir).Output,
            "Package: libtarn-dev\nSection: libdevel\n");

  // tpurg: the program, its compressed manual page, the units among its examples, its
  // copyright and changelog; nothing of the libraries, every file root's.
  const ProgramRun program = Shell("dpkg-deb --contents " + Quoted(p.Program), dir);
  ASSERT_EQ(program.ExitStatus, 0) << program.Output;
  for (const char* file : {"./usr/bin/tpurg", "./usr/share/man/man1/tpurg.1.gz",
                           "./usr/share/doc/tpurg/copyright", "./usr/share/doc/tpurg/changelog.gz",
                           "./usr/share/doc/tpurg/examples/tpurg-nightly.service",
                           "./usr/share/doc/tpurg/examples/tpurg-nightly.timer"}) {
    EXPECT_TRUE(Listed(program.Output, file)) << file << "\n" << program.Output;
  }
  for (const char* absent : {"/usr/local/", "tests", "/include/", "/lib/", ".so"}) {
    EXPECT_EQ(program.Output.find(absent), std::string::npos) << absent << "\n" << program.Output;
  }

  // libtarn-dev: headers under usr/include/tarn/, static archives, the CMake package and the
  // pkg-config files in the multiarch library directory, the guides and the examples among its
  // documents, the demo tree maker as a helper program in usr/libexec/tarn/ (not on the PATH,
  // where a program needs a manual page); no command, no shared library.
  const ProgramRun libraries = Shell("dpkg-deb --contents " + Quoted(p.Libraries), dir);
  ASSERT_EQ(libraries.ExitStatus, 0) << libraries.Output;
  const std::string libdir = "./usr/" + std::string(TARN_LIBDIR) + "/";
  for (const std::string& file :
       {std::string("./usr/include/tarn/fidoproc/fido_address.h"),
        std::string("./usr/include/tarn/version.h"),
        std::string("./usr/include/tarn/line/driver/serial_driver.h"),
        libdir + "libtarn-fidoproc.a", libdir + "libtarn-line.a",
        libdir + "cmake/Tarn/TarnConfig.cmake", libdir + "cmake/Tarn/TarnConfigVersion.cmake",
        libdir + "pkgconfig/tarn-fidoproc.pc", libdir + "pkgconfig/tarn-fido.pc",
        std::string("./usr/share/doc/libtarn-dev/copyright"),
        std::string("./usr/share/doc/libtarn-dev/changelog.gz"),
        std::string("./usr/share/doc/libtarn-dev/sdk-guide.md"),
        std::string("./usr/share/doc/libtarn-dev/line-guide.md"),
        std::string("./usr/share/doc/libtarn-dev/examples/CMakeLists.txt"),
        std::string("./usr/share/doc/libtarn-dev/examples/fido_example.cpp"),
        std::string("./usr/share/doc/libtarn-dev/examples/line_example.cpp"),
        std::string("./usr/libexec/tarn/make_demo_bbs")}) {
    EXPECT_TRUE(Listed(libraries.Output, file)) << file << "\n" << libraries.Output;
  }
  for (const std::string& line : Lines(libraries.Output)) {
    for (const char* absent : {"/bin/", ".so", "_test", "/usr/local/", "tpurg.1"}) {
      EXPECT_EQ(line.find(absent), std::string::npos) << line;
    }
    const size_t include = line.find("./usr/include/");
    if (include != std::string::npos && line.back() != '/') {
      EXPECT_EQ(line.find("./usr/include/tarn/", include), include) << line;
    }
  }

  // Every file is root's, 644 but for the programs, every directory 755.
  for (const std::string& line : Lines(program.Output + libraries.Output)) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    const bool program_file = line.find(" ./usr/bin/tpurg") != std::string::npos ||
                              line.find(" ./usr/libexec/tarn/make_demo_bbs") != std::string::npos;
    const char* mode = line[0] == 'd' ? "drwxr-xr-x" : program_file ? "-rwxr-xr-x" : "-rw-r--r--";
    EXPECT_EQ(line.rfind(mode, 0), 0u) << line;
  }

  // Both unpacked into a directory of their own: the program runs, and the Fido example of the
  // examples project the package ships builds against the libraries there through find_package,
  // does its work, and runs on a demo BBS laid out by the package's demo tree maker.
  ASSERT_EQ(Shell("dpkg-deb -x " + Quoted(p.Program) + " root && dpkg-deb -x " +
                      Quoted(p.Libraries) + " root",
                  dir)
                .ExitStatus,
            0);
  ProgramOptions options;
  const ProgramRun version = RunProgram(p.Dir.Path("root/usr/bin/tpurg"), {"--version"}, options);
  EXPECT_EQ(version.ExitStatus, 0);
  EXPECT_NE(version.Output.find("5.60.00"), std::string::npos) << version.Output;

  const std::string build = p.Dir.Path("build");
  const BuildResult made =
      BuildCMakeProject(p.Dir.Path("root/usr/share/doc/libtarn-dev/examples"), build,
                        {"-DCMAKE_PREFIX_PATH=" + p.Dir.Path("root/usr")});
  ASSERT_TRUE(made.Ok) << made.Log;
  const std::string link = ReadWholeFile(build + "/CMakeFiles/fido_example.dir/link.txt");
  EXPECT_NE(link.find(p.Dir.Path("root/usr/" + std::string(TARN_LIBDIR) + "/libtarn-fidoproc.a")),
            std::string::npos)
      << link;
  ExpectFidoExampleWorks(build + "/fido_example");
  MakeDemoBbs(dir, p.Dir.Path("root/usr/libexec/tarn/make_demo_bbs"));
  if (HasFatalFailure()) return;
  options.Directory = p.Dir.Path("demo/Tarn");
  const ProgramRun demo = RunProgram(build + "/fido_example", {"NETWORKID=1"}, options);
  EXPECT_EQ(demo.ExitStatus, 0) << demo.Output;
  EXPECT_TRUE(PathExists(p.Dir.Path("demo/Tarn/Net/Fido/1.msg"))) << demo.Output;
}

}  // namespace
