/*
 * Runs a purge as a child process and gathers its times, memory and I/O counts, either directly or
 * through a helper process forked earlier. RunPurge sends the helper a list of strings over one
 * pipe; the helper's loop runs the purge and sends the result back as strings over the other. The
 * request's order is shared by RunPurge and ServeRequests, and the answer's order by RunAsStrings
 * and RunFromStrings, so each pair must change together. While the child runs, its /proc entries
 * are sampled, and its final counts are read before it is reaped, because reaping removes them.
 * The remaining functions find the disk's counters, search PATH and parse a strace summary.
 */
#include "tarn/bench/purge_bench_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tarn/bench/bench_support.h"

extern char** environ;

namespace {

// "RssAnon:   1234 kB" of /proc/<pid>/status, in MB; -1 when unreadable.
double AnonymousMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The 8 skips the label; strtod passes over the blanks and stops at the unit. 125000 kB are
    // 125000 * 1024 / 1e6 = 128 MB.
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) * 1024 / 1e6;
  }
  // Also reached for a process that has ended but is not reaped, as its status no longer lists
  // memory. The caller keeps a maximum that starts at 0, so -1 never lowers it.
  return -1;
}

bool MapsDataFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    // Compared in lower case, so the spelling of the file names on disk does not matter. The slash
    // in the patterns ties the match to the start of a file name.
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("/email.dat") != std::string::npos ||
        lower.find("/userfile.dat") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The counts of /proc/<pid>/io: bytes sent towards the disk (page-cache
// pages dirtied, counted when dirtied) and the read and write calls.
void ReadIoCounts(pid_t pid, PurgeRun* run) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const int64_t value = std::strtoll(line.c_str() + colon + 1, nullptr, 10);
    // The whole name is compared, which keeps the cancelled_write_bytes line from being taken for
    // this one. Counts that are not found stay at -1.
    if (name == "write_bytes") run->WriteBytes = value;
    if (name == "syscr") run->ReadCalls = value;
    if (name == "syscw") run->WriteCalls = value;
  }
}

// Builds the environment and the arguments, forks, then loops until the child ends or the deadline
// passes, sampling its memory between short waits. It blocks the calling thread for the whole run.
PurgeRun RunPurgeHere(const std::string& tpurg, double timeout_seconds, const std::string& root,
                      const std::string& main, const std::vector<std::string>& switches,
                      const std::vector<std::string>& prefix) {
  PurgeRun run;
  run.OutputFile = root + "/tpurg-output.txt";
  // Looked up before the clock starts, so that only the reading of the counter lies near the timed
  // span.
  const std::string disk = DiskStatFile(root);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    // An inherited setting is dropped, so the child sees exactly one value, the one added below.
    // 15 is the length of the name with its equals sign.
    if (std::strncmp(*e, "TPURG_TEST_NOW=", 15) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string("TPURG_TEST_NOW=") + kNow);
  std::vector<char*> envp;
  // These pointers lead into env_text, which must not change from here until the exec; the same
  // holds for argv and args_text below.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The prefix goes first, so with a tracer argv[0] is the tracer and tpurg becomes one of its
  // arguments.
  std::vector<std::string> args_text = prefix;
  for (const std::string& arg : {tpurg, std::string("NETWORKID=1"), std::string("/BATCH"),
                                 "/NOTCALLED=" + std::to_string(kNotCalled),
                                 "/MAXSECURITY=" + std::to_string(kMaxSecurity)}) {
    args_text.push_back(arg);
  }
  args_text.insert(args_text.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (std::string& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // SIGCHLD stays blocked so the wait below can time out on it.
  sigset_t child_signal, previous;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &previous);

  const int64_t disk_before = DiskWrittenBytes(disk);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    run.Error = std::string("fork: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return run;
  }
  if (pid == 0) {
    // A blocked signal stays blocked across exec, so without this the purge would start with
    // SIGCHLD blocked.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(run.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any failure before or at the exec shows up as exit status 127. _exit leaves the stdio
    // buffers copied from the parent unflushed.
    if (in < 0 || out < 0 || chdir(main.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);
    // execve does not search PATH, and the directory has already changed, so a relative program
    // path would be taken from `main`.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Means that the fork worked; a failed exec is still a started run, with exit status 127.
  run.Started = true;

  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(timeout_seconds));
  int status = 0;
  struct rusage usage {};
  for (;;) {
    // Seen ended but not yet reaped, its /proc entry still holds its counts.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs, and then leaves si_pid at 0;
    // hence the second test.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      // The time is taken first, so reading the counters and reaping do not add to it.
      run.WallSeconds = Seconds(Clock::now() - start);
      const int64_t disk_after = DiskWrittenBytes(disk);
      if (disk_before >= 0 && disk_after >= 0) run.DiskWriteBytes = disk_after - disk_before;
      // Under a tracer, `pid` is the tracer, whose counts would say nothing about the purge; they
      // stay at -1.
      if (prefix.empty()) ReadIoCounts(pid, &run);
      wait4(pid, &status, 0, &usage);
      break;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      // SIGKILL cannot be caught, so the wait that follows may block. The I/O and disk counts of a
      // run that timed out stay at -1.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.WallSeconds = Seconds(Clock::now() - start);
      run.TimedOut = true;
      break;
    }
    if (prefix.empty()) {
      // A peak of samples: memory taken and given back between two rounds goes unseen. The mapping
      // test stops once it has been true.
      run.PeakAnonymousMegabytes = std::max(run.PeakAnonymousMegabytes, AnonymousMegabytes(pid));
      if (!run.MapsDataFile) run.MapsDataFile = MapsDataFile(pid);
    }
    // Waits 5 ms at most, or less near the deadline: with 2 ms left, ns is 2000000. The wait is
    // also the sampling interval.
    const auto ns = std::min<int64_t>(
        5 * 1000 * 1000, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    struct timespec wait_for {};
    wait_for.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait_for.tv_nsec = static_cast<long>(ns % 1000000000);
    // Returns early when the child ends. If it ended after the waitid above, the blocked signal is
    // still pending and ends this wait at once.
    sigtimedwait(&child_signal, nullptr, &wait_for);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  // Only one of the two applies: a run killed at the deadline has Signal 9 and keeps ExitStatus
  // -1.
  if (WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  run.UserSeconds = static_cast<double>(usage.ru_utime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.SystemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  // Scaled to units of 1e6 bytes, like the anonymous memory: 100000 KiB give 102.4.
  run.PeakRssMegabytes = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // KiB
  return run;
}

// The messages between the bench and the spawner: a count, then each
// string as its length and its bytes.
bool WriteAllBytes(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may take only part of the data, so the loop goes on from where the last write
    // stopped.
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAllBytes(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file counts as a failure too; that is how the spawner notices that the bench has
    // closed its end.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The numbers are four bytes in the machine's own order, which suits two processes forked from one
// program. {"ab"} becomes 10 bytes: the count 1, the length 2, then the two letters.
bool SendStrings(int fd, const std::vector<std::string>& strings) {
  std::string message;
  const auto put = [&](uint32_t n) { message.append(reinterpret_cast<const char*>(&n), 4); };
  put(static_cast<uint32_t>(strings.size()));
  for (const std::string& s : strings) {
    put(static_cast<uint32_t>(s.size()));
    message += s;
  }
  return WriteAllBytes(fd, message.data(), message.size());
}

// Reads exactly what SendStrings wrote, leaving the pipe at the start of the next message. After
// false, the list may be partly filled.
bool ReceiveStrings(int fd, std::vector<std::string>* strings) {
  uint32_t count = 0;
  if (!ReadAllBytes(fd, &count, 4)) return false;
  strings->assign(count, "");
  for (std::string& s : *strings) {
    uint32_t size = 0;
    if (!ReadAllBytes(fd, &size, 4)) return false;
    s.resize(size);
    if (size > 0 && !ReadAllBytes(fd, s.data(), size)) return false;
  }
  return true;
}

std::vector<std::string> RunAsStrings(const PurgeRun& run) {
  const auto text = [](double v) {
    char buffer[64];
    // Seventeen significant digits bring a double back unchanged after strtod.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer);
  };
  return {std::to_string(run.Started),
          std::to_string(run.TimedOut),
          std::to_string(run.ExitStatus),
          std::to_string(run.Signal),
          text(run.WallSeconds),
          text(run.UserSeconds),
          text(run.SystemSeconds),
          text(run.PeakRssMegabytes),
          text(run.PeakAnonymousMegabytes),
          std::to_string(run.MapsDataFile),
          std::to_string(run.WriteBytes),
          std::to_string(run.ReadCalls),
          std::to_string(run.WriteCalls),
          std::to_string(run.DiskWriteBytes),
          run.OutputFile,
          run.Error};
}

bool RunFromStrings(const std::vector<std::string>& s, PurgeRun* run) {
  // The number of entries RunAsStrings writes; a new field needs a place in both functions and a
  // new number here. Nothing in `run` is touched when it differs.
  if (s.size() != 16) return false;
  const auto whole = [](const std::string& t) { return std::strtoll(t.c_str(), nullptr, 10); };
  const auto real = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
  run->Started = whole(s[0]) != 0;
  run->TimedOut = whole(s[1]) != 0;
  run->ExitStatus = static_cast<int>(whole(s[2]));
  run->Signal = static_cast<int>(whole(s[3]));
  run->WallSeconds = real(s[4]);
  run->UserSeconds = real(s[5]);
  run->SystemSeconds = real(s[6]);
  run->PeakRssMegabytes = real(s[7]);
  run->PeakAnonymousMegabytes = real(s[8]);
  run->MapsDataFile = whole(s[9]) != 0;
  run->WriteBytes = whole(s[10]);
  run->ReadCalls = whole(s[11]);
  run->WriteCalls = whole(s[12]);
  run->DiskWriteBytes = whole(s[13]);
  run->OutputFile = s[14];
  run->Error = s[15];
  return true;
}

// The spawner's life: one purge per request ("tpurg", timeout, root, main,
// the number of switches, the switches, then the prefix), the run sent
// back, until the bench closes its end.
[[noreturn]] void ServeRequests(int requests, int answers) {
  std::vector<std::string> request;
  while (ReceiveStrings(requests, &request) && request.size() >= 5) {
    // The count marks where the switches end and the prefix begins. With "1" at index 4, index 5
    // is the only switch and everything from index 6 on is the prefix.
    const size_t switch_count = std::strtoul(request[4].c_str(), nullptr, 10);
    if (request.size() < 5 + switch_count) break;
    const std::vector<std::string> switches(request.begin() + 5,
                                            request.begin() + 5 + switch_count);
    const std::vector<std::string> prefix(request.begin() + 5 + switch_count, request.end());
    const PurgeRun run = RunPurgeHere(request[0], std::strtod(request[1].c_str(), nullptr),
                                      request[2], request[3], switches, prefix);
    if (!SendStrings(answers, RunAsStrings(run))) break;
  }
  // Leaves without running the exit handlers and static destructors copied from the bench.
  _exit(0);
}

}  // namespace

// On failure, the descriptors opened so far are closed and `spawner` is left as it was.
bool StartSpawner(Spawner* spawner, std::string* error) {
  int to_spawner[2], from_spawner[2];
  // Close-on-exec keeps the pipe ends out of the purges, which would otherwise hold them open.
  if (pipe2(to_spawner, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(from_spawner, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(to_spawner[0]);
    close(to_spawner[1]);
    return false;
  }
  // Empties the output buffers, so the child does not begin with a copy of text still waiting to
  // be written.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {to_spawner[0], to_spawner[1], from_spawner[0], from_spawner[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // If the spawner kept the writing end of its own request pipe, it would never see end of file
    // there and would not stop.
    close(to_spawner[1]);
    close(from_spawner[0]);
    ServeRequests(to_spawner[0], from_spawner[1]);
  }
  // Likewise, with the answers' writing end closed here, a spawner that dies makes the bench's
  // read fail instead of block.
  close(to_spawner[0]);
  close(from_spawner[1]);
  spawner->Pid = pid;
  spawner->Requests = to_spawner[1];
  spawner->Answers = from_spawner[0];
  return true;
}

void StopSpawner(Spawner* spawner) {
  if (spawner->Pid < 0) return;
  // Must come before the wait: closing the request pipe is what ends the spawner's loop.
  close(spawner->Requests);
  close(spawner->Answers);
  int status = 0;
  while (waitpid(spawner->Pid, &status, 0) < 0 && errno == EINTR) {
  }
  *spawner = Spawner{};
}

PurgeRun RunPurge(const Spawner& spawner, const std::string& tpurg, double timeout_seconds,
                  const Tree& tree, const std::vector<std::string>& switches,
                  const std::vector<std::string>& prefix) {
  // Without a running spawner, the purge is forked from the calling process itself.
  if (spawner.Pid < 0) {
    return RunPurgeHere(tpurg, timeout_seconds, tree.Root, tree.Main, switches, prefix);
  }
  std::vector<std::string> request = {tpurg, std::to_string(timeout_seconds), tree.Root, tree.Main,
                                      std::to_string(switches.size())};
  request.insert(request.end(), switches.begin(), switches.end());
  request.insert(request.end(), prefix.begin(), prefix.end());
  std::vector<std::string> answer;
  PurgeRun run;
  if (!SendStrings(spawner.Requests, request) || !ReceiveStrings(spawner.Answers, &answer) ||
      !RunFromStrings(answer, &run)) {
    // Started is false in this fresh run, so MeasureRow treats the purge as unfinished and ends
    // the row.
    run = PurgeRun{};
    run.Error = "the spawner of the purges did not answer";
  }
  return run;
}

std::string DiskStatFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  // Device 8:1 gives "/sys/dev/block/8:1/stat". A file system without a block device, such as
  // tmpfs, has no such entry, and the result is "".
  const std::string file = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                           std::to_string(minor(st.st_dev)) + "/stat";
  return access(file.c_str(), R_OK) == 0 ? file : "";
}

int64_t DiskWrittenBytes(const std::string& stat_file) {
  if (stat_file.empty()) return -1;
  std::ifstream in(stat_file);
  // reads, merged, sectors, ticks, then writes, merged, sectors written
  int64_t field[7] = {};
  for (int64_t& f : field) {
    if (!(in >> f)) return -1;
  }
  // The kernel counts these sectors in units of 512 bytes whatever the device's own sector size:
  // 2048 sectors are 1048576 bytes.
  return field[6] * 512;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory. The first match wins, in PATH
    // order.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

SystemCalls ReadStraceSummary(const std::string& summary_file) {
  SystemCalls calls;
  std::istringstream in(ReadFile(summary_file));
  std::string line;
  while (std::getline(in, line)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // The heading and the dashed lines have no number in the fourth column and are dropped here.
    // The errors column may be missing, so the name is taken from the last word, not from a fixed
    // place.
    if (w.size() < 5 || w[3].find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t count = std::strtoll(w[3].c_str(), nullptr, 10);
    if (w.back() == "total") {
      calls.Total = count;
    } else {
      calls.ByName.emplace_back(w.back(), count);
    }
  }
  // Calls with equal counts come in no particular order.
  std::sort(calls.ByName.begin(), calls.ByName.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return calls;
}
