#include "tarn/platform/run_as_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/program_end.h"
#include "tarn/platform/safe_tree.h"

namespace tarn {

namespace platform {

namespace {

constexpr size_t kLargestPasswdBuffer = 1 << 20;

OwnerSwitch Failed(const std::string& reason) {
  return OwnerSwitch{OwnerSwitchOutcome::kFailed, "*** Fatal Error - " + reason + " ***"};
}

std::string CallFailed(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

// The passwd entry of `uid`. False with `error` set when the lookup itself
// failed; true with `found` false when there is no such entry.
bool LookUpUser(uid_t uid, std::string& name, gid_t& group, bool& found, int& error) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    const int rc = Host.getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < kLargestPasswdBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // "No such user" comes back as 0 with no result, or, from some name
    // services, as one of these.
    if (rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM) {
      error = rc;
      return false;
    }
    found = rc == 0 && result != nullptr;
    if (found) {
      name = result->pw_name;
      group = result->pw_gid;
    }
    return true;
  }
}

}  // namespace

OwnerSwitch SwitchToOwnerOfCurrentDirectory() {
  if (Host.geteuid() != 0) return OwnerSwitch{OwnerSwitchOutcome::kNotRoot, ""};
  struct stat directory;
  if (Retried([&] { return Host.stat(".", &directory); }) != 0) {
    return Failed("Cannot tell who owns the main directory (" + CallFailed("stat", errno) + ")");
  }
  const uid_t uid = directory.st_uid;
  if (uid == 0) return OwnerSwitch{OwnerSwitchOutcome::kOwnedByRoot, ""};

  std::string name;
  gid_t gid = 0;
  bool found = false;
  int error = 0;
  const std::string number = "uid " + std::to_string(uid);
  if (!LookUpUser(uid, name, gid, found, error)) {
    return Failed("Cannot look up " + number + ", the owner of the main directory (" +
                  CallFailed("getpwuid_r", error) + ")");
  }
  // A uid with no passwd entry (a tree unpacked with numeric owners, say)
  // has no groups and no group of its own: it runs with the directory's
  // group and no others, but never with root's group.
  if (!found) gid = directory.st_gid;
  const std::string who = found ? name + " (" + number + ")" : number + " (no passwd entry)";
  const std::string role = ", the owner of the main directory";
  const auto cannot = [&](const std::string& why) {
    return Failed("Cannot run as " + who + role + " (" + why + ")");
  };
  if (!found && gid == 0) return cannot("no passwd entry, and the directory's group is root's");

  // Groups first and the uid last: once the uid is gone, so is the right to
  // change the rest.
  const int groups = found ? Host.initgroups(name.c_str(), gid) : Host.setgroups(0, nullptr);
  if (groups != 0) return cannot(CallFailed(found ? "initgroups" : "setgroups", errno));
  if (Host.setgid(gid) != 0) return cannot(CallFailed("setgid", errno));
  if (Host.setuid(uid) != 0) return cannot(CallFailed("setuid", errno));

  // The switch holds only when real, effective and saved ids all changed and
  // root cannot be taken back.
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (Host.getresuid(&ruid, &euid, &suid) != 0 || Host.getresgid(&rgid, &egid, &sgid) != 0 ||
      ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) {
    return cannot("the new ids did not hold");
  }
  if (Host.setuid(0) == 0) return cannot("root could be taken back");
  return OwnerSwitch{OwnerSwitchOutcome::kSwitched, "running as " + who + role, uid};
}

void RunAsOwnerOfCurrentDirectory() {
  const OwnerSwitch result = SwitchToOwnerOfCurrentDirectory();
  if (result.Outcome == OwnerSwitchOutcome::kFailed) EndWithFatalMessage(result.Line);
  if (result.Outcome == OwnerSwitchOutcome::kSwitched) ConsoleWriteLine(result.Line);
  if (result.Outcome == OwnerSwitchOutcome::kNotRoot) return;
  CheckTreesAsRootRunOf(result.Outcome == OwnerSwitchOutcome::kSwitched ? result.Uid : 0);
  RequireSafeTree(".");
}

}  // namespace platform

}  // namespace tarn
