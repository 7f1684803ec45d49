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
  TempDir dir;
  std::string program;  // file names in dir
  std::string libraries;
  std::string made;  // what cpack said
};

// Runs cpack on the build tree; both packages' names, or a failure.
void MakePackages(Packages& p) {
  const std::string config = std::string(TPURG_BINARY_DIR) + "/CPackConfig.cmake";
  const ProgramRun pack = Shell(
      Quoted(TPURG_CPACK) + " -G DEB --config " + Quoted(config) + " -B " + Quoted(p.dir.path()),
      p.dir.path());
  p.made = pack.output;
  ASSERT_EQ(pack.exit_status, 0) << pack.output;
  const ProgramRun arch = Shell("dpkg --print-architecture");
  const std::string a = Lines(arch.output).empty() ? "" : Lines(arch.output)[0];
  const ProgramRun found = Shell("ls *.deb", p.dir.path());
  EXPECT_EQ(found.output, "libtarn-dev_5.60.00_" + a + ".deb\ntpurg_5.60.00_" + a + ".deb\n")
      << pack.output;
  p.program = "tpurg_5.60.00_" + a + ".deb";
  p.libraries = "libtarn-dev_5.60.00_" + a + ".deb";
}

TEST(DebianPackages, ProgramAndLibrariesPassLintianAndBuildACallingProgramUnpacked) {
  if (!HaveProgram("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed: no Debian package test";
  Packages p;
  ASSERT_NO_FATAL_FAILURE(MakePackages(p));
  const std::string& dir = p.dir.path();

  // lintian: not one error or warning (it says so on a line of its own, "E: " or "W: ").
  if (HaveProgram("lintian")) {
    const ProgramRun lint = Shell("lintian --fail-on error,warning " + Quoted(p.program) + " " +
                                      Quoted(p.libraries) + " 2>&1",
                                  dir);
    EXPECT_EQ(lint.exit_status, 0) << lint.output;
    for (const std::string& line : Lines(lint.output)) {
      EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    }
  } else {
    ADD_FAILURE() << "lintian is not installed (tools/prerequisites.sh tests installs it)";
  }

  // The fields: the maintainer of the build's configuration, description lines within 80
  // columns, the sections of a program and of a library's development files.
  for (const std::string& deb : {p.program, p.libraries}) {
    SCOPED_TRACE(deb);
    const ProgramRun fields = Shell(
        "dpkg-deb --field " + Quoted(deb) + " Package Version Maintainer Section Architecture",
        dir);
    EXPECT_NE(fields.output.find("\nVersion: 5.60.00\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("\nMaintainer: " + std::string(TPURG_DEBIAN_MAINTAINER) + "\n"),
              std::string::npos)
        << fields.output;
    const ProgramRun description = Shell("dpkg-deb --field " + Quoted(deb) + " Description", dir);
    EXPECT_GE(Lines(description.output).size(), 3u) << description.output;
    for (const std::string& line : Lines(description.output)) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  EXPECT_EQ(Shell("dpkg-deb --field " + Quoted(p.program) + " Package Section", dir).output,
            "Package: tpurg\nSection: utils\n");
  EXPECT_EQ(Shell("dpkg-deb --field " + Quoted(p.libraries) + " Package Section", dir).output,
            "Package: libtarn-dev\nSection: libdevel\n");

  // tpurg: the program, its compressed manual page, the units among its examples, its
  // copyright and changelog; nothing of the libraries, every file root's.
  const ProgramRun program = Shell("dpkg-deb --contents " + Quoted(p.program), dir);
  ASSERT_EQ(program.exit_status, 0) << program.output;
  for (const char* file : {"./usr/bin/tpurg", "./usr/share/man/man1/tpurg.1.gz",
                           "./usr/share/doc/tpurg/copyright", "./usr/share/doc/tpurg/changelog.gz",
                           "./usr/share/doc/tpurg/examples/tpurg-nightly.service",
                           "./usr/share/doc/tpurg/examples/tpurg-nightly.timer"}) {
    EXPECT_TRUE(Listed(program.output, file)) << file << "\n" << program.output;
  }
  for (const char* absent : {"/usr/local/", "tests", "/include/", "/lib/", ".so"}) {
    EXPECT_EQ(program.output.find(absent), std::string::npos) << absent << "\n" << program.output;
  }

  // libtarn-dev: headers under usr/include/tarn/, static archives, the CMake package and the
  // pkg-config files in the multiarch library directory, the guides and the examples among its
  // documents, the demo tree maker as a helper program in usr/libexec/tarn/ (not on the PATH,
  // where a program needs a manual page); no command, no shared library.
  const ProgramRun libraries = Shell("dpkg-deb --contents " + Quoted(p.libraries), dir);
  ASSERT_EQ(libraries.exit_status, 0) << libraries.output;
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
    EXPECT_TRUE(Listed(libraries.output, file)) << file << "\n" << libraries.output;
  }
  for (const std::string& line : Lines(libraries.output)) {
    for (const char* absent : {"/bin/", ".so", "_test", "/usr/local/", "tpurg.1"}) {
      EXPECT_EQ(line.find(absent), std::string::npos) << line;
    }
    const size_t include = line.find("./usr/include/");
    if (include != std::string::npos && line.back() != '/') {
      EXPECT_EQ(line.find("./usr/include/tarn/", include), include) << line;
    }
  }

  // Every file is root's, 644 but for the programs, every directory 755.
  for (const std::string& line : Lines(program.output + libraries.output)) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    const bool program_file = line.find(" ./usr/bin/tpurg") != std::string::npos ||
                              line.find(" ./usr/libexec/tarn/make_demo_bbs") != std::string::npos;
    const char* mode = line[0] == 'd' ? "drwxr-xr-x" : program_file ? "-rwxr-xr-x" : "-rw-r--r--";
    EXPECT_EQ(line.rfind(mode, 0), 0u) << line;
  }

  // Both unpacked into a directory of their own: the program runs, and the Fido example of the
  // examples project the package ships builds against the libraries there through find_package,
  // does its work, and runs on a demo BBS laid out by the package's demo tree maker.
  ASSERT_EQ(Shell("dpkg-deb -x " + Quoted(p.program) + " root && dpkg-deb -x " +
                      Quoted(p.libraries) + " root",
                  dir)
                .exit_status,
            0);
  ProgramOptions options;
  const ProgramRun version = RunProgram(p.dir.Path("root/usr/bin/tpurg"), {"--version"}, options);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_NE(version.output.find("5.60.00"), std::string::npos) << version.output;

  const std::string build = p.dir.Path("build");
  const BuildResult made =
      BuildCMakeProject(p.dir.Path("root/usr/share/doc/libtarn-dev/examples"), build,
                        {"-DCMAKE_PREFIX_PATH=" + p.dir.Path("root/usr")});
  ASSERT_TRUE(made.ok) << made.log;
  const std::string link = ReadWholeFile(build + "/CMakeFiles/fido_example.dir/link.txt");
  EXPECT_NE(link.find(p.dir.Path("root/usr/" + std::string(TARN_LIBDIR) + "/libtarn-fidoproc.a")),
            std::string::npos)
      << link;
  ExpectFidoExampleWorks(build + "/fido_example");
  MakeDemoBbs(dir, p.dir.Path("root/usr/libexec/tarn/make_demo_bbs"));
  if (HasFatalFailure()) return;
  options.directory = p.dir.Path("demo/Tarn");
  const ProgramRun demo = RunProgram(build + "/fido_example", {"NETWORKID=1"}, options);
  EXPECT_EQ(demo.exit_status, 0) << demo.output;
  EXPECT_TRUE(PathExists(p.dir.Path("demo/Tarn/Net/Fido/1.msg"))) << demo.output;
}

}  // namespace
