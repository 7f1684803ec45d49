#include "bench/purge_bench_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/bench_support.h"

extern char** environ;

namespace {

// "RssAnon:   1234 kB" of /proc/<pid>/status, in MB; -1 when unreadable.
double AnonymousMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) * 1024 / 1e6;
  }
  return -1;
}

bool MapsDataFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("/email.dat") != std::string::npos ||
        lower.find("/userfile.dat") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

PurgeRun RunPurge(const std::string& tpurg, double timeout_seconds, const Tree& tree,
                  const std::vector<std::string>& prefix) {
  PurgeRun run;
  run.output_file = tree.root + "/tpurg-output.txt";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TPURG_TEST_NOW=", 15) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string("TPURG_TEST_NOW=") + kNow);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_text = prefix;
  for (const std::string& arg : {tpurg, std::string("NETWORKID=1"), std::string("/BATCH"),
                                 "/NOTCALLED=" + std::to_string(kNotCalled),
                                 "/MAXSECURITY=" + std::to_string(kMaxSecurity)}) {
    args_text.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // SIGCHLD stays blocked so the wait below can time out on it.
  sigset_t child_signal, previous;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &previous);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    run.error = std::string("fork: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return run;
  }
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(tree.main.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  run.started = true;

  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(timeout_seconds));
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.timed_out = true;
      break;
    }
    if (prefix.empty()) {
      run.peak_anonymous_megabytes =
          std::max(run.peak_anonymous_megabytes, AnonymousMegabytes(pid));
      if (!run.maps_data_file) run.maps_data_file = MapsDataFile(pid);
    }
    const auto ns = std::min<int64_t>(
        5 * 1000 * 1000, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    struct timespec wait_for {};
    wait_for.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait_for.tv_nsec = static_cast<long>(ns % 1000000000);
    sigtimedwait(&child_signal, nullptr, &wait_for);
  }
  run.wall_seconds = Seconds(Clock::now() - start);
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  run.peak_rss_megabytes = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // KiB
  return run;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int64_t TotalCalls(const std::string& summary_file) {
  std::istringstream in(ReadFile(summary_file));
  std::string line;
  int64_t total = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && w.back() == "total") total = std::strtoll(w[3].c_str(), nullptr, 10);
  }
  return total;
}
