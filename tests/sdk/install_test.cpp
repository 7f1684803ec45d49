// What `cmake --install` lays out for calling programs, in the copy the sdk.install test made:
// the headers under include/tarn/<folder>/ only, static archives with prefixed names, the CMake
// package and one pkg-config file per library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "tarn/tests/sdk/consumer_build.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/fido_example_check.h"

namespace {

namespace fs = std::filesystem;

// Gives paths relative to `root`, directories left out. A root that cannot be opened ends the loop
// at once through `ec` and gives an empty set, so a caller that counts on files must check for
// them itself.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
  }
  return files;
}

// Empty parts are dropped: "a,,b" gives two parts, and a text split at newlines loses its blank
// lines.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// TARN_PRIVATE_HEADERS is a comma-separated list, compared by whole path from the source root,
// folder included; a bare file name in it would match nothing that the tests pass in.
bool IsPrivateHeader(const std::string& relative) {
  for (const std::string& h : Split(TARN_PRIVATE_HEADERS, ',')) {
    if (h == relative) return true;
  }
  return false;
}

// Matches anywhere in the path, so a header in a folder with "_test" in its name counts as well.
bool IsTestHeader(const std::string& relative) {
  return relative.find("_test") != std::string::npos;
}

// The library folders: the names installed under include/tarn/ must be among them.
const std::set<std::string> kLibraryFolders = {"platform", "records", "general", "bbsdata",
                                               "fidoproc", "line",    "pc"};
// Libraries by the name after Tarn:: and in libtarn-<name>.a, each with the ones it stands on.
const std::vector<std::pair<std::string, std::vector<std::string>>> kLibraries = {
    {"platform", {}},
    {"pc", {"platform"}},
    {"records", {}},
    {"general", {"records", "platform"}},
    {"bbsdata", {"general", "records", "platform"}},
    {"fidoproc", {"bbsdata", "general", "records", "platform"}},
    {"line", {"pc", "general", "records", "platform"}},
};

TEST(InstalledCopy, HeadersLieUnderIncludeTarnByLibraryFolderWithoutTestOrPrivateOnes) {
  const std::string include = SdkPrefix() + "/include";
  std::set<std::string> installed;
  for (const std::string& file : FilesUnder(include)) {
    ASSERT_EQ(file.rfind("tarn/", 0), 0u) << "outside include/tarn/: " << file;
    // The headers name one another as "tarn/<folder>/<file>.h", resolved in include/ alone.
    for (const std::string& line : Split(ReadWholeFile(include + "/" + file), '\n')) {
      if (line.rfind("#include \"", 0) != 0) continue;
      const std::string named = line.substr(10, line.find('"', 10) - 10);
      EXPECT_EQ(named.rfind("tarn/", 0), 0u) << file << ": " << line;
      EXPECT_TRUE(fs::exists(include + "/" + named)) << file << ": " << line;
    }
    if (file == "tarn/version.h") {
      // Made by the build from the project's version.
      EXPECT_EQ(ReadWholeFile(include + "/" + file),
                ReadWholeFile(TPURG_BINARY_DIR "/include/tarn/version.h"));
      continue;
    }
    const std::string relative = file.substr(5);
    const std::string folder = relative.substr(0, relative.find('/'));
    EXPECT_NE(relative.find('/'), std::string::npos) << "directly in include/tarn/: " << file;
    EXPECT_TRUE(kLibraryFolders.count(folder)) << "not a library folder: " << file;
    EXPECT_EQ(file.substr(file.size() - 2), ".h") << file;
    EXPECT_FALSE(IsTestHeader(relative)) << file;
    EXPECT_FALSE(IsPrivateHeader(relative)) << file;
    EXPECT_EQ(ReadWholeFile(include + "/" + file), ReadWholeFile(SourcePath(relative))) << file;
    installed.insert(relative);
  }
  // Every other header of the library folders is there.
  std::set<std::string> folders;
  for (const std::string& h : installed) folders.insert(h.substr(0, h.find('/')));
  for (const char* must : {"platform", "records", "general", "bbsdata", "fidoproc", "line"}) {
    EXPECT_TRUE(folders.count(must)) << "no headers of " << must;
  }
  for (const std::string& folder : folders) {
    for (const std::string& file : FilesUnder(SourcePath(folder))) {
      const std::string relative = folder + "/" + file;
      if (relative.substr(relative.size() - 2) != ".h" || IsTestHeader(relative) ||
          IsPrivateHeader(relative)) {
        continue;
      }
      EXPECT_TRUE(installed.count(relative)) << "not installed: " << relative;
    }
  }
  EXPECT_TRUE(installed.count("line/driver/serial_driver.h"));
  EXPECT_TRUE(fs::exists(include + "/tarn/version.h"));
}

TEST(InstalledCopy, ArchivesCMakePackageAndPkgConfigFilesNameEachLibrary) {
  const std::string libdir = SdkLibDir(SdkPrefix());
  const std::set<std::string> files = FilesUnder(libdir);
  const std::string targets = ReadWholeFile(libdir + "/cmake/Tarn/TarnTargets.cmake");
  ASSERT_FALSE(targets.empty()) << "no " << libdir << "/cmake/Tarn/TarnTargets.cmake";
  for (const char* file : {"cmake/Tarn/TarnConfig.cmake", "cmake/Tarn/TarnConfigVersion.cmake"}) {
    EXPECT_TRUE(files.count(file)) << file;
  }
  for (const std::string& file : files) {
    if (file.rfind("cmake/Tarn/", 0) == 0) continue;
    if (file == "pkgconfig/tarn-fido.pc") continue;  // the deprecated name, below
    if (file.rfind("pkgconfig/", 0) == 0) {
      const std::string name = file.substr(10);
      EXPECT_EQ(name.rfind("tarn-", 0), 0u) << file;
      EXPECT_TRUE(files.count("libtarn-" + name.substr(5, name.size() - 8) + ".a")) << file;
      continue;
    }
    // Nothing but prefixed static archives: no shared library, none of the tree's own.
    ASSERT_EQ(file.rfind("libtarn-", 0), 0u) << file;
    ASSERT_EQ(file.substr(file.size() - 2), ".a") << file;
    const std::string name = file.substr(8, file.size() - 10);
    EXPECT_TRUE(files.count("pkgconfig/tarn-" + name + ".pc")) << file;
    EXPECT_NE(targets.find("add_library(Tarn::" + name + " STATIC IMPORTED)"), std::string::npos)
        << name;
  }
  for (const auto& [name, deps] : kLibraries) {
    EXPECT_TRUE(files.count("libtarn-" + name + ".a")) << name;
  }
  // The Fido library's name of the last release stays one release, as a module that requires
  // tarn-fidoproc and nothing of its own; no archive has the old name.
  EXPECT_FALSE(files.count("libtarn-fido.a"));
  const std::string alias = ReadWholeFile(libdir + "/pkgconfig/tarn-fido.pc");
  EXPECT_NE(alias.find("\nRequires: tarn-fidoproc\n"), std::string::npos) << alias;
  EXPECT_NE(alias.find("Deprecated"), std::string::npos) << alias;
  const std::string config = ReadWholeFile(libdir + "/cmake/Tarn/TarnConfig.cmake");
  EXPECT_NE(config.find("add_library(Tarn::fido INTERFACE IMPORTED)"), std::string::npos);
}

// pkg-config gives each library's archive before those it stands on, and one include
// directory, include/, in which <tarn/...> resolves for the caller and for the headers.
TEST(InstalledCopy, PkgConfigGivesTheLibrariesInLinkOrderAndOneIncludeDirectory) {
  const std::string pc = "PKG_CONFIG_LIBDIR=" + Quoted(SdkLibDir(SdkPrefix()) + "/pkgconfig") +
                         " PKG_CONFIG_PATH= pkg-config ";
  for (const auto& [name, deps] : kLibraries) {
    SCOPED_TRACE(name);
    const ProgramRun version = Shell(pc + "--modversion tarn-" + name);
    EXPECT_EQ(version.Output, "5.60.00\n");
    const ProgramRun libs = Shell(pc + "--libs tarn-" + name);
    ASSERT_EQ(libs.ExitStatus, 0) << libs.Output;
    size_t at = libs.Output.find("-ltarn-" + name + " ");
    ASSERT_NE(at, std::string::npos) << libs.Output;
    for (const std::string& dep : deps) {
      const size_t next = libs.Output.find("-ltarn-" + dep + " ");
      EXPECT_TRUE(next != std::string::npos && next > at) << dep << " in " << libs.Output;
      at = next;
    }
    // Archives built with the sanitizers bring their runtime; nothing else comes but -L.
    std::vector<std::string> words = Words(libs.Output);
    const size_t sanitizers =
        std::count(words.begin(), words.end(), "-fsanitize=address,undefined");
    EXPECT_EQ(sanitizers, SanitizedBuild() ? 1u : 0u) << libs.Output;
    EXPECT_EQ(words.size() - sanitizers, deps.size() + 2)
        << "-L and the libraries only: " << libs.Output;

    const ProgramRun cflags = Shell(pc + "--cflags tarn-" + name);
    ASSERT_EQ(cflags.ExitStatus, 0) << cflags.Output;
    std::set<std::string> dirs;
    for (const std::string& flag : Words(cflags.Output)) {
      ASSERT_EQ(flag.rfind("-I", 0), 0u) << cflags.Output;
      dirs.insert(fs::weakly_canonical(flag.substr(2)).string());
    }
    const std::set<std::string> wanted = {fs::weakly_canonical(SdkPrefix() + "/include").string()};
    EXPECT_EQ(dirs, wanted) << cflags.Output;
  }
  // The deprecated module gives what tarn-fidoproc gives.
  EXPECT_EQ(Shell(pc + "--cflags --libs tarn-fido").Output,
            Shell(pc + "--cflags --libs tarn-fidoproc").Output);
}

TEST(InstalledCopy, ManualPageAndChangelogAreGzippedWithoutATimeStamp) {
  const std::string prefix = SdkPrefix();
  const std::pair<std::string, std::string> files[] = {
      {"share/man/man1/tpurg.1.gz", SourcePath("doc/tpurg.1")},
      {"share/doc/tpurg/changelog.gz", ""},
      {"share/doc/libtarn-dev/changelog.gz", ""},
  };
  for (const auto& [file, source] : files) {
    SCOPED_TRACE(file);
    const std::string bytes = ReadWholeFile(prefix + "/" + file);
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "gzip -n leaves the time out";
    EXPECT_EQ(bytes[8], '\x02') << "gzip -9";
    const ProgramRun text = Shell("gzip -dc " + Quoted(prefix + "/" + file));
    ASSERT_EQ(text.ExitStatus, 0);
    if (!source.empty()) {
      EXPECT_EQ(text.Output, ReadWholeFile(source));
    } else {
      EXPECT_EQ(text.Output.rfind("tpurg (5.60.00) unstable; urgency=medium\n", 0), 0u)
          << text.Output;
    }
  }
  for (const char* doc : {"share/doc/tpurg/copyright", "share/doc/libtarn-dev/copyright"}) {
    EXPECT_EQ(ReadWholeFile(prefix + "/" + doc), ReadWholeFile(SourcePath("doc/copyright")));
  }
  // The copyright file carries the licence's text as LICENSE has it.
  const std::string license = ReadWholeFile(SourcePath("LICENSE"));
  const std::string copyright = ReadWholeFile(SourcePath("doc/copyright"));
  for (const std::string& line : Split(license.substr(license.find("Permission")), '\n')) {
    EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
  }
}

// A programmer starts from the guides and the examples' own project in share/doc/libtarn-dev/,
// as they stand in the source tree, builds that project against the copy as it lies, and tries
// the Fido example on a demo BBS that the installed demo tree maker lays out.
TEST(InstalledCopy, ShipsTheGuidesTheExamplesProjectAndTheDemoTreeMaker) {
  const std::string docs = SdkDocDir(SdkPrefix());
  for (const std::string file : {"doc/sdk-guide.md", "doc/line-guide.md", "examples/CMakeLists.txt",
                                 "examples/fido_example.cpp", "examples/line_example.cpp"}) {
    const std::string installed = docs + "/" + (file.rfind("doc/", 0) == 0 ? file.substr(4) : file);
    EXPECT_TRUE(fs::exists(installed)) << installed;
    EXPECT_EQ(ReadWholeFile(installed), ReadWholeFile(SourcePath(file))) << installed;
  }
  const std::string maker = SdkDemoTreeMaker(SdkPrefix());
  ASSERT_TRUE(fs::exists(maker)) << maker;
  EXPECT_NE(fs::status(maker).permissions() & fs::perms::others_exec, fs::perms::none) << maker;

  TempDir dir;
  const BuildResult made = BuildCMakeProject(docs + "/examples", dir.Path("build"),
                                             {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()});
  ASSERT_TRUE(made.Ok) << made.Log;
  MakeDemoBbs(dir.path(), maker);
  if (HasFatalFailure()) return;
  ProgramOptions options;
  options.Directory = dir.Path("demo/Tarn");
  const ProgramRun run = RunProgram(dir.Path("build/fido_example"), {"NETWORKID=1"}, options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Wrote C:\\TARN\\NET\\FIDO\\1.MSG"), std::string::npos) << run.Output;
  EXPECT_TRUE(fs::exists(dir.Path("demo/Tarn/Net/Fido/1.msg")));
}

TEST(InstalledCopy, EveryHeaderCompilesAloneThroughThePackage) {
  TempDir dir;
  const BuildResult made = BuildCMakeProject(SourcePath("tests/sdk/package_check"), dir.path(),
                                             {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()});
  ASSERT_TRUE(made.Ok) << made.Log;
  EXPECT_NE(made.Log.find("Tarn 5.60.00 from " + SdkLibDir(SdkPrefix()) + "/cmake/Tarn"),
            std::string::npos)
      << made.Log;
}

// What a programmer sees who asks for a library the package does not have.
TEST(InstalledCopy, FindPackageNamesAnUnknownComponent) {
  TempDir dir;
  dir.Write("project/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.16)\nproject(asks_for_bogus LANGUAGES CXX)\n"
            "find_package(Tarn CONFIG REQUIRED COMPONENTS fidoproc bogus)\n");
  const BuildResult made = BuildCMakeProject(dir.Path("project"), dir.Path("build"),
                                             {"-DCMAKE_PREFIX_PATH=" + SdkPrefix()});
  EXPECT_FALSE(made.Ok) << made.Log;
  // CMake wraps the message; its words are what counts.
  std::string words;
  for (const std::string& word : Words(made.Log)) words += word + " ";
  EXPECT_NE(words.find("Tarn has no component bogus; its components are platform, pc, "
                       "records, general, bbsdata, fidoproc, line"),
            std::string::npos)
      << made.Log;
}

}  // namespace
