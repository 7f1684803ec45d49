/*
 * Lets tests started as root run a program as uid 65534. Reason checks the conditions in turn and
 * ends with a trial run; WhyNoUnprivilegedRun keeps its answer for the rest of the process.
 * ReachableCopy puts programs into one shared directory that CopyDirectory creates and removes,
 * and leaves the cause of a failure in copy_error. RunUnprivileged needs both the copy and a good
 * verdict, then hands the tree over and starts the copy through setpriv. For a user other than
 * root it is a plain run of the fixture.
 */
#include "tarn/tests/support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Supplementary groups are cleared too, since they could still open files by group permission
// after the uid and gid have changed.
std::vector<std::string> DropTo65534() {
  return {"--reuid=65534", "--regid=65534", "--clear-groups"};
}

// Where TempDir makes the tests' trees.
std::string TemporaryBase() {
  // Must follow the same rule as TempDir's constructor, or Reason would judge a directory other
  // than the one that holds the trees.
  const char* base = std::getenv("TMPDIR");
  std::string path = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The directory of the copies: made by the first copy, removed when the
// process that made it ends (never by a forked child that exits).
struct CopyDirectory {
  std::string Path;
  pid_t Owner = 0;
  std::string Error;
  CopyDirectory() {
    std::string pattern = TemporaryBase() + "/tpurg_programs_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Error = "cannot create a directory from " + pattern;
      return;
    }
    // mkdtemp creates the directory with mode 0700, which no other user can pass.
    if (::chmod(pattern.c_str(), 0755) != 0) {
      Error = "cannot open " + pattern + " to other users";
      return;
    }
    // Set only when both steps have worked, so an empty Path means failure and Error holds the
    // cause.
    Path = pattern;
    Owner = getpid();
  }
  ~CopyDirectory() {
    std::error_code ec;
    if (!Path.empty() && getpid() == Owner) fs::remove_all(Path, ec);
  }
};

CopyDirectory& Copies() {
  // Built on the first call, so a process that never asks for a copy creates no directory.
  static CopyDirectory copies;
  return copies;
}

std::string copy_error;

std::string Reason() {
  if (geteuid() != 0) return "";
  const std::string root = "running as root, where permission bits stop nobody; ";
  if (::access(kSetpriv, X_OK) != 0) {
    return root + "setpriv (Debian package util-linux) is not installed to run as uid 65534";
  }
  const std::string base = TemporaryBase();
  // OthersCanReach looks only at the directories above its argument. The made-up last part brings
  // base itself into the check: "/tmp/tree" tests /tmp and /.
  if (!OthersCanReach(base + "/tree")) {
    return root + "uid 65534 cannot reach the temporary directory " + base +
           "; set TMPDIR to one that others may pass (/tmp)";
  }
  const std::string copy = ReachableCopy(TpurgBinary());
  if (copy.empty()) {
    return root + "the tpurg binary could not be copied where uid 65534 can run it: " + copy_error;
  }
  // The copy must run, the temporary directory be reachable, and the rights
  // really be gone.
  std::vector<std::string> args = DropTo65534();
  // After sh -c and its script, the next argument becomes $0 and the one after it $1: here the
  // copy and the temporary directory.
  args.insert(args.end(), {"/bin/sh", "-c", "test -x \"$0\" && cd \"$1\" && ! test -r /etc/shadow",
                           copy, base});
  const ProgramRun trial = RunProgram(kSetpriv, args, ProgramOptions{});
  if (trial.ExitStatus != 0) {
    return root + "a trial run as uid 65534 through setpriv failed (exit status " +
           std::to_string(trial.ExitStatus) + ")" +
           (trial.Output.empty() ? "" : ": " + trial.Output);
  }
  return "";
}

}  // namespace

std::string WhyNoUnprivilegedRun() {
  static const std::string why = Reason();
  return why;
}

bool OthersCanReach(const std::string& path) {
  for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    // The parent of "/" is "/" again, so without this stop the loop would not end.
    if (p == p.root_path()) break;
  }
  return true;
}

std::string ReachableCopy(const std::string& program) {
  static std::map<std::string, std::string> made;
  // Only successful copies are remembered; after a failed one the next call tries again.
  if (const auto found = made.find(program); found != made.end()) return found->second;
  CopyDirectory& copies = Copies();
  if (copies.Path.empty()) {
    copy_error = copies.Error;
    return "";
  }
  // One directory per program, so two programs of one name cannot meet.
  const std::string directory = copies.Path + "/" + std::to_string(made.size());
  const std::string copy = directory + "/" + fs::path(program).filename().string();
  std::error_code ec;
  fs::create_directory(directory, ec);
  // The umask may have taken bits away at creation, so the mode is set explicitly.
  if (!ec) ::chmod(directory.c_str(), 0755);
  if (!ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  if (ec || ::chmod(copy.c_str(), 0755) != 0) {
    copy_error = "cannot copy " + program + " to " + copy + (ec ? ": " + ec.message() : "");
    return "";
  }
  made[program] = copy;
  return copy;
}

ProgramRun RunUnprivileged(const BbsFixture& bbs, const std::vector<std::string>& args) {
  if (geteuid() != 0) return bbs.Run(args);
  const std::string copy = ReachableCopy(TpurgBinary());
  if (copy.empty() || !WhyNoUnprivilegedRun().empty()) {
    ADD_FAILURE() << "no run without privileges: " << WhyNoUnprivilegedRun()
                  << " (a test must skip with TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN first)";
    return {};
  }
  // lchown changes a link itself and not its target, which may lie outside the tree. The iterator
  // does not yield the root, so that is handed over separately below.
  for (const auto& entry : fs::recursive_directory_iterator(bbs.Root)) {
    EXPECT_EQ(::lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0)
        << entry.path();
  }
  EXPECT_EQ(::chown(bbs.Root.c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
  ProgramOptions options;
  options.Directory = bbs.Main;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  std::vector<std::string> wrapped = DropTo65534();
  // The order matters: setpriv's own options, then the program to run, then that program's
  // arguments.
  wrapped.push_back(copy);
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return RunProgram(kSetpriv, wrapped, options);
}
