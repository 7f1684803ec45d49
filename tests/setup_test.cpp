// The pieces around the program that a sysop meets first: the demo tools and
// the systemd units of the nightly purge (the Debian packages: tests/sdk/).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/temp_dir.h"

namespace {

std::string BuildTool(const std::string& name) {
  return std::string(TPURG_BINARY_DIR) + "/" + name;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// Runs a command line through the shell, so programs are found on PATH.
ProgramRun Shell(const std::string& line, const ProgramOptions& options,
                 std::string* error_output = nullptr) {
  return RunProgram("/bin/sh", {"-c", line}, options, error_output);
}

}  // namespace

TEST(DemoTools, MakeDemoBbsAnswersHelpAndRefusesOptionsInsteadOfMakingADirectory) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    bool UsageOnStdout;
  };
  const Case cases[] = {
      {{"--help"}, 0, true}, {{"-h"}, 0, true}, {{"--bogus"}, 2, false},
      {{"-x"}, 2, false},    {{}, 2, false},    {{"a", "b"}, 2, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProgramOptions options;
    options.Directory = dir.path();
    options.SeparateStderr = true;
    std::string errors;
    const ProgramRun run = RunProgram(BuildTool("make_demo_bbs"), c.Args, options, &errors);
    const std::string what = c.Args.empty() ? "(none)" : c.Args[0];
    EXPECT_EQ(run.ExitStatus, c.Status) << what;
    const std::string& usage = c.UsageOnStdout ? run.Output : errors;
    EXPECT_EQ(usage, "usage: make_demo_bbs DIRECTORY\n") << what;
    EXPECT_FALSE(dir.Exists("--help") || dir.Exists("-h") || dir.Exists("--bogus") ||
                 dir.Exists("-x") || dir.Exists("a"))
        << what << " made a directory";
  }
}

TEST(DemoTools, MakeDemoBbsLaysOutATreeThatPurges) {
  TempDir dir;
  ProgramOptions options;
  options.Directory = dir.path();
  const ProgramRun made = RunProgram(BuildTool("make_demo_bbs"), {"demo"}, options);
  ASSERT_EQ(made.ExitStatus, 0) << made.Output;
  options.Directory = dir.Path("demo/Tarn");
  const ProgramRun preview = RunProgram(
      TpurgBinary(), {"NETWORKID=1", "/LIST", "/NOTCALLED=365", "/MAXSECURITY=10"}, options);
  EXPECT_EQ(preview.ExitStatus, 0) << preview.Output;
  EXPECT_NE(preview.Output.find("(preview: nothing removed)"), std::string::npos) << preview.Output;
  EXPECT_EQ(preview.Output.find("listed: 0 "), std::string::npos) << "a fresh tree has users to go";
}

// The demo shows the report through this filter: no byte of a report may
// reach the terminal as a control byte, and the PC's letters come out right.
TEST(DemoTools, Cp437FilterLetsNoControlByteThrough) {
  TempDir dir;
  std::string bytes = "J\x94rg M\x81ller\tok\r\n";
  bytes +=
      "\x1b[2J\x1b]0;title\x07\x9b"
      "31m\x7f\x00\x08\x0c\r\n";
  bytes += std::string(1, '\xff') + "end";
  dir.Write("tpurg.txt", bytes);
  ProgramOptions options;
  options.Directory = dir.path();
  const ProgramRun run = RunProgram(BuildTool("cp437_to_utf8"), {"tpurg.txt"}, options);
  ASSERT_EQ(run.ExitStatus, 0);
  for (unsigned char c : run.Output) {
    const bool control = c < 0x20 || c == 0x7f;
    if (control) {
      EXPECT_TRUE(c == '\t' || c == '\r' || c == '\n') << "byte " << int(c);
    }
  }
  EXPECT_EQ(run.Output.substr(0, run.Output.find('\n') + 1), "J\xc3\xb6rg M\xc3\xbcller\tok\r\n");
  EXPECT_NE(run.Output.find("\xe2\x86\x90[2J"), std::string::npos) << "ESC shows as its glyph";
  EXPECT_NE(run.Output.find("\xc2\xa2"
                            "31m"),
            std::string::npos)
      << "0x9B is the cent sign";
  EXPECT_NE(run.Output.find("\xe2\x8c\x82"), std::string::npos) << "0x7F shows as a house";

  // Standard input works the same way; a file that cannot be read is an error.
  options.Input =
      "\x1b"
      "x";
  const ProgramRun piped = RunProgram(BuildTool("cp437_to_utf8"), {}, options);
  EXPECT_EQ(piped.Output, "\xe2\x86\x90x");
  const ProgramRun missing = RunProgram(BuildTool("cp437_to_utf8"), {"nothing.txt"}, options);
  EXPECT_NE(missing.ExitStatus, 0);
}

TEST(Packaging, SystemdUnitsOfTheNightlyPurgeVerify) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  const std::string doc = std::string(TPURG_SOURCE_DIR) + "/doc/";
  std::string service = ReadWholeFile(doc + "tpurg-nightly.service");
  const std::string timer = ReadWholeFile(doc + "tpurg-nightly.timer");
  ASSERT_FALSE(service.empty());
  ASSERT_FALSE(timer.empty());
  // The unit names the installed program; here it is the one just built.
  const std::string installed = "ExecStart=/usr/bin/tpurg ";
  const size_t at = service.find(installed);
  ASSERT_NE(at, std::string::npos) << service;
  service.replace(at, installed.size(), "ExecStart=" + TpurgBinary() + " ");
  EXPECT_NE(service.find("Type=oneshot"), std::string::npos);
  EXPECT_NE(service.find("NETWORKID=1 /BATCH /BACKUP /NOTCALLED=365 /MAXSECURITY=10"),
            std::string::npos);
  dir.Write("units/tpurg-nightly.service", service);
  dir.Write("units/tpurg-nightly.timer", timer);
  // Documentation=man:tpurg(1) is looked up: the manual page is found here.
  dir.Write("man/man1/tpurg.1", ReadWholeFile(doc + "tpurg.1"));

  ProgramOptions options;
  options.Directory = dir.path();
  options.Env = {"MANPATH=" + dir.Path("man"), "SYSTEMD_LOG_COLOR=0"};
  const ProgramRun run =
      RunProgram("/bin/sh",
                 {"-c", "systemd-analyze verify " + Quoted(dir.Path("units/tpurg-nightly.timer")) +
                            " " + Quoted(dir.Path("units/tpurg-nightly.service"))},
                 options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(run.Output, "") << "every key known, every command found";
}

// The script that demo.sh, run_tests.sh and CI call first. With the demo's
// packages all installed, it says nothing and lets the caller go on.
TEST(Prerequisites, ListsThePackagesAndIsSilentWhenNothingIsMissing) {
  const std::string script = std::string(TPURG_SOURCE_DIR) + "/tools/prerequisites.sh";
  ProgramOptions options;
  options.SeparateStderr = true;
  std::string errors;
  EXPECT_EQ(RunProgram(script, {"demo", "--list"}, options, &errors).Output, "cmake\nmake\ng++\n");
  const ProgramRun tests = RunProgram(script, {"tests", "--list"}, options, &errors);
  EXPECT_EQ(tests.ExitStatus, 0);
  // Everything the tests run: python3 runs the layer check, util-linux has setpriv.
  for (const char* package : {"cmake", "g++", "libgtest-dev", "python3", "clang-format", "tmux",
                              "clang", "libclang-rt-", "man-db", "groff-base", "util-linux",
                              "crashmail", "lintian", "pkg-config", "telnet", "socat", "picocom"}) {
    EXPECT_NE(tests.Output.find(std::string(package)), std::string::npos) << package;
  }
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"everything"}, {"demo", "--install"}}) {
    const ProgramRun run = RunProgram(script, wrong, options, &errors);
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(errors, "usage: tools/prerequisites.sh demo|tests [--list|--check]\n");
  }
  // Only where nothing would be installed: a test must not run apt-get.
  const bool all_there =
      std::system(
          "for p in cmake make g++; do dpkg-query -W -f='${Status}\\n' \"$p\" 2>/dev/null"
          " | grep -qx 'install ok installed' || exit 1; done") == 0;
  if (!all_there) {
    GTEST_SKIP() << "the demo's packages are not all known to dpkg as installed, so a run that "
                    "would install nothing cannot be tried";
  }
  const ProgramRun demo = RunProgram(script, {"demo"}, options, &errors);
  EXPECT_EQ(demo.ExitStatus, 0) << errors;
  EXPECT_EQ(demo.Output, "");
}

// Where packages are missing and nothing is to be installed (--check, or a
// user without root or sudo), one line says what to run as root.
TEST(Prerequisites, SaysInOneLineWhatToInstall) {
  if (!HaveProgram("dpkg-query") || !HaveProgram("apt-get")) {
    GTEST_SKIP() << "not a Debian-like system: the script only lists the packages there";
  }
  TempDir dir;
  // A dpkg-query that knows of no installed package.
  dir.Write("bin/dpkg-query", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(::chmod(dir.Path("bin/dpkg-query").c_str(), 0755), 0);
  const std::string script = std::string(TPURG_SOURCE_DIR) + "/tools/prerequisites.sh";
  ProgramOptions options;
  options.SeparateStderr = true;
  std::string errors;
  const ProgramRun run = Shell(
      "PATH=" + Quoted(dir.Path("bin")) + ":\"$PATH\" exec " + Quoted(script) + " demo --check",
      options, &errors);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(errors,
            "./demo.sh needs packages that are not installed; as root, run: apt-get install cmake "
            "make g++\n");
}
