// The sandbox of the nightly unit, doc/tpurg-nightly.service, as a sysop
// copies it: systemd rates its exposure, and real runs of the purge, made the
// two ways the unit allows (as the BBS account, and as root that takes the
// main directory owner's rights), write nothing outside the one path the unit
// makes writable, need no capability it does not keep and make no system call
// its filter refuses. systemd cannot start the unit here, so its rules are
// put in place around each run as far as the host allows: the capability
// bounding set and no new privileges through setpriv, the read-only system
// through a mount namespace, the call filter checked against a trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShippedUnit() {
  return ReadWholeFile(std::string(TPURG_SOURCE_DIR) + "/doc/tpurg-nightly.service");
}

// The values of `key` in the unit, in order; comments and blank lines skipped.
std::vector<std::string> Values(const std::string& unit, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

std::string Value(const std::string& unit, const std::string& key) {
  const std::vector<std::string> values = Values(unit, key);
  EXPECT_EQ(values.size(), 1u) << key << "= should be set once";
  return values.empty() ? "" : values.back();
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The unit with its User= line taken out: the service runs as root.
std::string AsRoot(const std::string& unit) {
  return std::regex_replace(unit, std::regex("(^|\n)User=[^\n]*\n"), "$1");
}

// The unit naming the program just built instead of the installed one.
std::string WithBuiltProgram(std::string unit) {
  const std::string installed = "ExecStart=/usr/bin/tpurg ";
  const size_t at = unit.find(installed);
  EXPECT_NE(at, std::string::npos) << unit;
  if (at != std::string::npos) {
    unit.replace(at, installed.size(), "ExecStart=" + TpurgBinary() + " ");
  }
  return unit;
}

// ---- What systemd makes of the unit -----------------------------------------

TEST(NightlyUnit, IsRatedAtMostTwoAndVerifiesWithAndWithoutItsUserLine) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string shipped = ShippedUnit();
  ASSERT_FALSE(Values(shipped, "User").empty()) << "the unit as shipped runs as the BBS account";
  for (const bool as_root : {false, true}) {
    SCOPED_TRACE(as_root ? "without User=, as root" : "with User=");
    TempDir dir;
    dir.Write("units/tpurg-nightly.service", WithBuiltProgram(as_root ? AsRoot(shipped) : shipped));
    dir.Write("man/man1/tpurg.1", ReadWholeFile(std::string(TPURG_SOURCE_DIR) + "/doc/tpurg.1"));
    const std::string unit = "'" + dir.Path("units/tpurg-nightly.service") + "'";
    ProgramOptions options;
    options.Directory = dir.path();
    options.Env = {"MANPATH=" + dir.Path("man"), "SYSTEMD_LOG_COLOR=0", "SYSTEMD_COLORS=0"};

    const ProgramRun verify =
        RunProgram("/bin/sh", {"-c", "systemd-analyze verify " + unit}, options);
    EXPECT_EQ(verify.ExitStatus, 0) << verify.Output;
    EXPECT_EQ(verify.Output, "") << "every key known, every command found";

    // --threshold makes the exit status say it too.
    const ProgramRun rated = RunProgram(
        "/bin/sh",
        {"-c", "systemd-analyze security --offline=yes --threshold=20 --no-pager " + unit},
        options);
    EXPECT_EQ(rated.ExitStatus, 0) << rated.Output;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(rated.Output, level,
                                  std::regex("Overall exposure level for [^:]*: ([0-9.]+) ")))
        << rated.Output;
    EXPECT_LE(std::stod(level[1]), 2.0) << rated.Output;
  }
}

// The one writable path is the main directory the unit starts the purge in.
TEST(NightlyUnit, WritesOnlyTheMainDirectoryItRunsIn) {
  const std::string unit = ShippedUnit();
  EXPECT_EQ(Value(unit, "ProtectSystem"), "strict");
  EXPECT_EQ(Value(unit, "ReadWritePaths"), Value(unit, "WorkingDirectory"));
  EXPECT_TRUE(Values(unit, "BindPaths").empty());
  EXPECT_EQ(Value(unit, "PrivateTmp"), "yes")
      << "without it a stray temporary file would outlive the run";
}

// ---- Real runs under the unit's rules ---------------------------------------

// What a file or directory looks like to a run that compares trees: a change
// of contents, mode, owner or identity changes the line.
std::string Look(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  std::ostringstream look;
  look << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " "
       << st.st_size << " " << st.st_ino << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
       << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
  return look.str();
}

std::map<std::string, std::string> Listing(const std::string& top) {
  std::map<std::string, std::string> listing;
  listing[top] = Look(top);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    listing[entry.path().string()] = Look(entry.path());
  }
  return listing;
}

bool Inside(const std::string& path, const std::string& directory) {
  return path == directory || path.rfind(directory + "/", 0) == 0;
}

// The ways the unit runs the purge: with User= as the BBS account, which has
// no capabilities; without it as root, keeping only the unit's bounding set.
enum class Way { kAsTheAccount, kAsRoot };

std::string Name(Way way) {
  return way == Way::kAsRoot ? "as root, switching to the owner" : "as the BBS account";
}

// "CAP_SETUID CAP_SETGID" as setpriv's "-all,+setuid,+setgid".
std::string BoundingSet(const std::string& unit) {
  std::string set = "-all";
  for (std::string cap : Words(Value(unit, "CapabilityBoundingSet"))) {
    for (char& c : cap) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    set += ",+" + cap.substr(cap.rfind("cap_", 0) == 0 ? 4 : 0);
  }
  return set;
}

// The command that puts the unit's rights in place and then runs `program`;
// empty when the purge cannot be run that way here (why_not says why).
std::vector<std::string> Rights(Way way, const std::string& unit, std::string& why_not) {
  if (geteuid() != 0) {
    if (way == Way::kAsRoot) why_not = "not running as root";
    return {};  // the test's own account is the BBS account
  }
  if (const std::string why = WhyNoUnprivilegedRun(); !why.empty()) {
    why_not = why;
    return {};
  }
  std::vector<std::string> command = {kSetpriv, "--no-new-privs", "--inh-caps=-all",
                                      "--bounding-set=" + BoundingSet(unit)};
  if (way == Way::kAsTheAccount) {
    command.insert(command.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  return command;
}

// A BBS tree at the unit's writable path, under a temporary root that stands
// for the rest of the system (with a home and a temporary directory of its
// own that anyone may write, so a stray file there would be seen).
struct SandboxedTree {
  explicit SandboxedTree(const std::string& writable) {
    BbsTree t;
    const std::string main = writable.substr(1);
    t.MainHost = main;
    t.DataHost = main + "/Data";
    t.MailHost = main + "/mail";
    // Users 1-10, the odd ones due to go; mail for each.
    for (int n = 1; n <= 10; ++n) {
      t.Users.push_back({"Someone " + std::to_string(n), static_cast<int16_t>(n % 2 ? 10 : 30),
                         DaysAgo(n % 2 ? 400 + n : 30)});
    }
    for (int j = 1; j <= 30; ++j) t.Mail.push_back({j % 11, 0, "Post"});
    t.Networks = {{1, "LOCAL", "x=y\r\n"}};
    Tree = std::make_unique<BbsFixture>(t);
    SystemRoot = Tree->Root;
    WritablePath = Tree->Main;
    // Other users pass through it to the tree, as through /srv.
    ::chmod(SystemRoot.c_str(), 0755);
    Home = SystemRoot + "/home";
    Tmp = SystemRoot + "/tmp";
    for (const std::string& d : {Home, Tmp}) {
      fs::create_directories(d);
      ::chmod(d.c_str(), 01777);
    }
    WriteWholeFile(Tree->Main + "/keep.txt", "Someone 1\r\n");
  }
  std::unique_ptr<BbsFixture> Tree;
  std::string SystemRoot, WritablePath, Home, Tmp;
};

// Runs tpurg in the tree's main directory under `wrappers` (each a command
// that ends by running the rest), with the fixed clock and HOME and TMPDIR
// pointing at the tree's stand-ins.
ProgramRun RunWrapped(const SandboxedTree& sandbox, const std::string& program,
                      const std::vector<std::vector<std::string>>& wrappers,
                      const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/env", "TPURG_TEST_NOW=" + std::string(kTestNow),
                                      "TERM=dumb", "HOME=" + sandbox.Home, "TMPDIR=" + sandbox.Tmp};
  for (const std::vector<std::string>& wrapper : wrappers) {
    command.insert(command.end(), wrapper.begin(), wrapper.end());
  }
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  ProgramOptions options;
  options.Directory = sandbox.WritablePath;
  return RunProgram(command[0], {command.begin() + 1, command.end()}, options);
}

// The three runs of a purge's life: with /BACKUP (report, backup pair,
// removal journal, lock), without it removing the user the first one kept
// (freeing journal), and one that ends in a file error (the trace log stays).
struct PurgeRun {
  const char* What;
  std::vector<std::string> Args;
  int Status;
  std::vector<std::string> Made;  // below the main directory, there afterwards
};

std::vector<PurgeRun> ThreeRuns() {
  return {
      {"a run with /BACKUP",
       With(With(BatchArgs(), "/BACKUP"), "/KEEP=keep.txt"),
       0,
       {"tpurg.txt", "tpurg.lck", "Data/userfile.bak", "mail/email.bak", "Data/tpurg.jnl"}},
      // Its freeing journal, Data/tpurg.frj, lives only until the freed slots are on
      // the disk; the runs where nothing else may be written show where it goes.
      {"a run without /BACKUP that removes someone", BatchArgs(), 0, {}},
      {"a run that stops at a missing keep file", With(BatchArgs(), "/KEEP=nothing.txt"), 2, {}},
  };
}

std::string TraceLogIn(const std::string& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, std::regex("tpurg[0-9]{3}\\.log"))) return entry.path().string();
  }
  return "";
}

using Wrappers = std::vector<std::vector<std::string>>;

// Every entry under the temporary root that a run created, changed or
// removed lies inside the writable path; and the files the purge makes are
// all there, as the BBS account's where the run was root's. `around` gives
// the commands each run is wrapped in, once the tree is laid out.
void ExpectOnlyTheWritablePathChanges(Way way,
                                      const std::function<Wrappers(const SandboxedTree&)>& around) {
  const std::string unit = ShippedUnit();
  std::string why_not;
  std::vector<std::string> rights = Rights(way, unit, why_not);
  if (!why_not.empty()) GTEST_SKIP() << Name(way) << ": " << why_not;
  SandboxedTree sandbox(Value(unit, "ReadWritePaths"));
  const std::string program = geteuid() == 0 ? ReachableCopy(TpurgBinary()) : TpurgBinary();
  ASSERT_FALSE(program.empty());
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.Tree->Root)) {
      if (Inside(entry.path().string(), sandbox.WritablePath)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
      }
    }
  }
  Wrappers wrappers = around(sandbox);
  if (!rights.empty()) wrappers.push_back(rights);

  for (const PurgeRun& run : ThreeRuns()) {
    SCOPED_TRACE(std::string(run.What) + ", " + Name(way));
    const auto before = Listing(sandbox.SystemRoot);
    const ProgramRun result = RunWrapped(sandbox, program, wrappers, run.Args);
    EXPECT_EQ(result.ExitStatus, run.Status) << result.Output;
    if (way == Way::kAsRoot) {
      EXPECT_EQ(result.Output.rfind("running as ", 0), 0u) << result.Output;
    }
    const auto after = Listing(sandbox.SystemRoot);
    std::set<std::string> paths;
    for (const auto& [path, look] : before) paths.insert(path);
    for (const auto& [path, look] : after) paths.insert(path);
    size_t changed_inside = 0;
    for (const std::string& path : paths) {
      const auto was = before.find(path);
      const auto is = after.find(path);
      const std::string old_look = was == before.end() ? "new" : was->second;
      const std::string new_look = is == after.end() ? "gone" : is->second;
      if (old_look == new_look) continue;
      if (Inside(path, sandbox.WritablePath)) {
        ++changed_inside;
      } else {
        ADD_FAILURE() << path << " changed outside " << sandbox.WritablePath << ": " << old_look
                      << " -> " << new_look;
      }
    }
    EXPECT_GT(changed_inside, 0u);
    std::vector<std::string> made;
    for (const std::string& name : run.Made) made.push_back(sandbox.WritablePath + "/" + name);
    if (run.Status != 0) {
      made.push_back(TraceLogIn(sandbox.WritablePath));
      EXPECT_NE(made.back(), "") << "the trace log stays after an error";
    }
    for (const std::string& file : made) {
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file << "\n" << result.Output;
      EXPECT_TRUE(Inside(file, sandbox.WritablePath)) << file;
      if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, kUnprivilegedUid) << file;
      }
      EXPECT_EQ(st.st_mode & 077, 0u) << file << " is the BBS account's alone under UMask=0077";
    }
  }
}

// The unit's umask, for the runs that stand in for it.
std::vector<std::string> UnitUmask() {
  return {"/bin/sh", "-c", "umask " + Value(ShippedUnit(), "UMask") + " && exec \"$@\"", "sh"};
}

TEST(NightlyUnit, EveryFileTheRunsWriteLiesInsideTheWritablePath) {
  for (const Way way : {Way::kAsTheAccount, Way::kAsRoot}) {
    SCOPED_TRACE(Name(way));
    ExpectOnlyTheWritablePathChanges(way,
                                     [](const SandboxedTree&) { return Wrappers{UnitUmask()}; });
  }
}

// The same runs in a mount namespace where, as under ProtectSystem=strict,
// every mount is read-only but the writable paths: a write anywhere else on
// the machine would fail the run. The script takes a probe (a file it must
// not be able to make), the writable paths, "--" and the command.
const char* const kReadOnlyBut =
    "probe=$1; shift; keep=' '\n"
    "while [ \"$1\" != -- ]; do\n"
    "  mount --bind \"$1\" \"$1\" || exit 97; keep=\"$keep$1 \"; shift\n"
    "done; shift\n"
    "for m in $(cut -d' ' -f5 /proc/self/mountinfo); do\n"
    "  case $keep in *\" $m \"*) ;; *) mount -o remount,bind,ro \"$m\" 2>/dev/null ;; esac\n"
    "done\n"
    "if touch \"$probe\" 2>/dev/null; then rm -f \"$probe\"; exit 97; fi\n"
    // Into the writable mount: the directory the shell started in is the
    // read-only one below it.
    "cd \"$PWD\" && exec \"$@\"\n";

// A wrapper that runs the rest in such a namespace, `writable` the paths.
std::vector<std::string> ReadOnlyBut(const std::string& probe,
                                     const std::vector<std::string>& writable) {
  std::vector<std::string> wrapper = {"/usr/bin/unshare", "--mount", "--propagation",
                                      "private",          "/bin/sh", "-c",
                                      kReadOnlyBut,       "sh",      probe};
  wrapper.insert(wrapper.end(), writable.begin(), writable.end());
  wrapper.push_back("--");
  return wrapper;
}

std::string WhyNoReadOnlySystem() {
  if (geteuid() != 0) return "not running as root: no mount namespace to make the system read-only";
  if (!HaveProgram("unshare")) return "unshare (Debian package util-linux) is not installed";
  TempDir dir;
  dir.MakeDirectory("w");
  std::vector<std::string> trial = ReadOnlyBut(dir.Path("probe"), {dir.Path("w")});
  trial.insert(trial.end(),
               {"/bin/sh", "-c", "touch \"$0/file\" && ! touch /etc/tpurg-probe 2>/dev/null",
                dir.Path("w")});
  const ProgramRun run = RunProgram(trial[0], {trial.begin() + 1, trial.end()}, ProgramOptions{});
  if (run.ExitStatus != 0) {
    return "a mount namespace with the system read-only could not be made here (exit status " +
           std::to_string(run.ExitStatus) + ") " + run.Output;
  }
  return "";
}

TEST(NightlyUnit, RunsGoThroughWhereOnlyTheWritablePathCanBeWritten) {
  if (const std::string why = WhyNoReadOnlySystem(); !why.empty()) GTEST_SKIP() << why;
  for (const Way way : {Way::kAsTheAccount, Way::kAsRoot}) {
    SCOPED_TRACE(Name(way));
    ExpectOnlyTheWritablePathChanges(way, [](const SandboxedTree& sandbox) {
      return Wrappers{UnitUmask(), ReadOnlyBut(sandbox.Home + "/probe", {sandbox.WritablePath})};
    });
  }
}

// A tree whose mail directory lies outside the main directory: with the
// unit's one writable path, the run stops before any record changes; with a
// ReadWritePaths= line for the mail directory as well, it goes through.
TEST(NightlyUnit, ATreeSpreadOverDirectoriesNeedsAWritablePathForEach) {
  if (const std::string why = WhyNoReadOnlySystem(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::vector<std::string> Args;
    const char* Refused;  // the file the narrow run names
  };
  const Case cases[] = {{With(BatchArgs(), "/BACKUP"), "C:\\MAIL\\email.bak"},
                        {BatchArgs(), "C:\\MAIL\\email.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Refused);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    BbsTree t;
    t.MainHost = "srv/dos/tarn";
    t.DataHost = "srv/dos/tarn/Data";
    t.MailHost = "srv/dos/mail";
    t.DosPaths[7] = "C:\\MAIL";
    for (int n = 1; n <= 6; ++n) {
      t.Users.push_back({"Someone " + std::to_string(n), 10, DaysAgo(n % 2 ? 400 : 30)});
    }
    for (int j = 1; j <= 12; ++j) t.Mail.push_back({j % 7, 0, "Post"});
    t.Networks = {{1, "LOCAL", "x=y\r\n"}};
    std::string error;
    ASSERT_TRUE(WriteBbsTree(t, dir.path(), &error)) << error;
    const std::string main = dir.Path(t.MainHost), mail = dir.Path(t.MailHost);
    const std::string users_file = dir.Path(t.DataHost) + "/" + t.UserFileName;
    const std::string mail_file = mail + "/" + t.MailFileName;
    const std::string users = ReadWholeFile(users_file), letters = ReadWholeFile(mail_file);

    const auto run = [&](const std::vector<std::string>& writable) {
      std::vector<std::string> command = {"/usr/bin/env", "TPURG_TEST_NOW=" + std::string(kTestNow),
                                          "TERM=dumb"};
      const std::vector<std::string> wrapper = ReadOnlyBut(dir.Path("probe"), writable);
      command.insert(command.end(), wrapper.begin(), wrapper.end());
      command.push_back(TpurgBinary());
      command.insert(command.end(), c.Args.begin(), c.Args.end());
      ProgramOptions options;
      options.Directory = main;
      return RunProgram(command[0], {command.begin() + 1, command.end()}, options);
    };
    const ProgramRun narrow = run({main});
    EXPECT_EQ(narrow.ExitStatus, 2) << narrow.Output;
    EXPECT_NE(narrow.Output.find(std::string("tpurg: Permission denied: ") + c.Refused + "\n"),
              std::string::npos)
        << narrow.Output;
    EXPECT_EQ(ReadWholeFile(users_file), users) << "user records changed";
    EXPECT_EQ(ReadWholeFile(mail_file), letters) << "mail records changed";

    const ProgramRun wide = run({main, mail});
    EXPECT_EQ(wide.ExitStatus, 0) << wide.Output;
    EXPECT_NE(ReadWholeFile(users_file), users) << "nobody was removed";
    EXPECT_NE(ReadWholeFile(mail_file), letters) << "no mail was flagged";
  }
}

// Without one of the unit's capabilities, the owner switch of a run as root
// fails before anything is opened: the unit keeps no capability the switch
// does not need.
TEST(NightlyUnit, ARunAsRootNeedsEachCapabilityTheUnitKeeps) {
  const std::string unit = ShippedUnit();
  std::string why_not;
  Rights(Way::kAsRoot, unit, why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::vector<std::string> kept = Words(Value(unit, "CapabilityBoundingSet"));
  ASSERT_FALSE(kept.empty());
  for (const std::string& left_out : kept) {
    SCOPED_TRACE("without " + left_out);
    std::string fewer = unit;
    const std::string line = "CapabilityBoundingSet=" + Value(unit, "CapabilityBoundingSet");
    std::string rest;
    for (const std::string& cap : kept) {
      if (cap != left_out) rest += (rest.empty() ? "" : " ") + cap;
    }
    fewer.replace(fewer.find(line), line.size(), "CapabilityBoundingSet=" + rest);
    SandboxedTree sandbox(Value(unit, "ReadWritePaths"));
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.WritablePath)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    }
    ASSERT_EQ(::chown(sandbox.WritablePath.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    const std::string users = ReadWholeFile(sandbox.Tree->UserFile());
    const ProgramRun run = RunWrapped(sandbox, ReachableCopy(TpurgBinary()),
                                      {Rights(Way::kAsRoot, fewer, why_not)}, BatchArgs());
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_EQ(run.Output.rfind("*** Fatal Error - Cannot run as ", 0), 0u) << run.Output;
    EXPECT_EQ(ReadWholeFile(sandbox.Tree->UserFile()), users);
    EXPECT_EQ(TraceLogIn(sandbox.WritablePath), "") << "nothing was opened";
  }
}

}  // namespace

// Without a right to pass file modes, root started (as systemd starts it) in
// a main directory of mode 700 cannot see who owns it, and stops before it
// opens anything; mode 755, as the tree is set up, lets it through.
TEST(NightlyUnit, ARunAsRootWithTheUnitsRightsNeedsAMainDirectoryOthersMayPass) {
  const std::string unit = ShippedUnit();
  std::string why_not;
  const std::vector<std::string> rights = Rights(Way::kAsRoot, unit, why_not);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  for (const mode_t mode : {0700, 0755}) {
    SCOPED_TRACE(mode == 0700 ? "mode 700" : "mode 755");
    SandboxedTree sandbox(Value(unit, "ReadWritePaths"));
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.WritablePath)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    }
    ASSERT_EQ(::chown(sandbox.WritablePath.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    ASSERT_EQ(::chmod(sandbox.WritablePath.c_str(), mode), 0);
    const ProgramRun run = RunWrapped(sandbox, ReachableCopy(TpurgBinary()), {rights},
                                      With(SelectionArgs(20), "/LIST"));
    if (mode == 0700) {
      EXPECT_EQ(run.ExitStatus, 1) << run.Output;
      EXPECT_EQ(run.Output,
                "*** Fatal Error - Cannot tell who owns the main directory (stat: Permission "
                "denied) ***\n");
    } else {
      EXPECT_EQ(run.ExitStatus, 0) << run.Output;
      EXPECT_EQ(run.Output.rfind("running as ", 0), 0u) << run.Output;
    }
  }
}

// ---- The system-call filter --------------------------------------------------

// Every group systemd knows, each with its members (calls and nested groups).
std::map<std::string, std::vector<std::string>> CallGroups() {
  std::map<std::string, std::vector<std::string>> groups;
  const ProgramRun listing =
      RunProgram("/bin/sh", {"-c", "systemd-analyze syscall-filter --no-pager"}, ProgramOptions{});
  std::istringstream lines(listing.Output);
  std::string group;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("@", 0) == 0) {
      group = line;
    } else if (line.rfind("    ", 0) == 0 && !group.empty()) {
      const std::string member = Words(line).empty() ? "" : Words(line)[0];
      if (!member.empty() && member[0] != '#') groups[group].push_back(member);
    }
  }
  return groups;
}

void Expand(const std::string& name, const std::map<std::string, std::vector<std::string>>& groups,
            std::set<std::string>& calls) {
  if (name[0] != '@') {
    calls.insert(name);
    return;
  }
  const auto found = groups.find(name);
  EXPECT_NE(found, groups.end()) << "systemd knows no group " << name;
  if (found == groups.end()) return;
  for (const std::string& member : found->second) Expand(member, groups, calls);
}

// The calls the unit's SystemCallFilter= lines let through: the first line's
// allow list, less every ~ line's calls.
std::set<std::string> AllowedCalls(const std::string& unit) {
  const auto groups = CallGroups();
  std::set<std::string> allowed;
  for (const std::string& value : Values(unit, "SystemCallFilter")) {
    const bool deny = !value.empty() && value[0] == '~';
    std::set<std::string> calls;
    for (const std::string& name : Words(deny ? value.substr(1) : value)) {
      Expand(name, groups, calls);
    }
    for (const std::string& call : calls) {
      if (deny) {
        allowed.erase(call);
      } else {
        allowed.insert(call);
      }
    }
  }
  return allowed;
}

// The calls in an strace -f log.
std::set<std::string> TracedCalls(const std::string& log) {
  std::set<std::string> calls;
  const std::regex call("^[0-9]+ +(<\\.\\.\\. )?([a-z0-9_]+)[( ]");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) calls.insert(m[2]);
  }
  return calls;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// A call the filter refuses kills the run with SIGSYS, part way through a
// purge. Every call the three runs make, both ways, must pass it: flock,
// fdatasync and sync_file_range, inotify, the owner switch among them.
TEST(NightlyUnit, TheCallFilterLetsThroughEveryCallTheRunsMake) {
  if (Sanitized()) GTEST_SKIP() << "a sanitized build makes calls of its own that tpurg does not";
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace (Debian package strace) is not installed";
  if (RunProgram("/bin/sh", {"-c", "strace -f -qq -o /dev/null /bin/true"}, ProgramOptions{})
          .ExitStatus != 0) {
    GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
  }
  const std::string unit = ShippedUnit();
  const std::set<std::string> allowed = AllowedCalls(unit);
  ASSERT_TRUE(allowed.count("read")) << "the filter was not read";
  // What the host-call table may call in a purge, though a small tree's runs
  // need not: write-behind of a large file, waiting for a trace log name.
  for (const char* needed : {"flock",
                             "fsync",
                             "fdatasync",
                             "sync_file_range",
                             "ftruncate",
                             "fchmod",
                             "rename",
                             "unlink",
                             "statx",
                             "pread64",
                             "pwrite64",
                             "inotify_init1",
                             "inotify_add_watch",
                             "inotify_rm_watch",
                             "nanosleep",
                             "clock_nanosleep",
                             "clock_gettime",
                             "setgroups",
                             "setgid",
                             "setuid",
                             "getresuid",
                             "getresgid"}) {
    EXPECT_TRUE(allowed.count(needed)) << needed;
  }
  for (const char* refused : {"setrlimit", "mount", "reboot", "chown", "settimeofday"}) {
    EXPECT_FALSE(allowed.count(refused)) << refused;
  }

  std::set<std::string> made, families;
  for (const Way way : {Way::kAsTheAccount, Way::kAsRoot}) {
    SCOPED_TRACE(Name(way));
    std::string why_not;
    const std::vector<std::string> rights = Rights(way, unit, why_not);
    if (!why_not.empty()) {
      std::cout << "not traced " << Name(way) << ": " << why_not << "\n";
      continue;
    }
    SandboxedTree sandbox(Value(unit, "ReadWritePaths"));
    const std::string program = geteuid() == 0 ? ReachableCopy(TpurgBinary()) : TpurgBinary();
    if (geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(sandbox.WritablePath)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
      }
      ASSERT_EQ(::chown(sandbox.WritablePath.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    }
    int n = 0;
    for (const PurgeRun& run : ThreeRuns()) {
      SCOPED_TRACE(run.What);
      const std::string log = sandbox.Tmp + "/trace" + std::to_string(++n);
      std::vector<std::vector<std::string>> wrappers = {UnitUmask()};
      if (!rights.empty()) wrappers.push_back(rights);
      wrappers.push_back({"strace", "-f", "-qq", "-o", log});
      const ProgramRun result = RunWrapped(sandbox, program, wrappers, run.Args);
      EXPECT_EQ(result.ExitStatus, run.Status) << result.Output;
      const std::string trace = ReadWholeFile(log);
      const std::set<std::string> calls = TracedCalls(trace);
      EXPECT_TRUE(calls.count("flock")) << "the trace is not of the purge";
      // The passwd and group lookups may try local sockets, and only those.
      const std::regex socket_call(" socket\\((AF_[A-Z0-9]+)");
      for (auto at = std::sregex_iterator(trace.begin(), trace.end(), socket_call);
           at != std::sregex_iterator(); ++at) {
        families.insert((*at)[1]);
      }
      made.insert(calls.begin(), calls.end());
    }
  }
  for (const std::string& call : made) {
    EXPECT_TRUE(allowed.count(call)) << call << " is refused by the unit's SystemCallFilter=";
  }
  const std::vector<std::string> let = Words(Value(unit, "RestrictAddressFamilies"));
  for (const std::string& family : families) {
    EXPECT_NE(std::find(let.begin(), let.end(), family), let.end())
        << "a socket of " << family << " is refused by RestrictAddressFamilies=";
  }
  std::string list;
  for (const std::string& call : made) list += " " + call;
  std::cout << "calls made:" << list << "\n";
}
