/*
 * Runs programs as child processes with pipes on their standard streams. RunProgram feeds the
 * input and collects the output itself until the output pipes close; StartProgram leaves the pipes
 * to the caller, who must pass the result to FinishProgram to drain the output and reap the child.
 * The pipes are close-on-exec, so the started program keeps only the copies that dup2 places on 0,
 * 1 and 2.
 */
#include "tarn/tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tarn/tests/support/bbs_fixture.h"

extern char** environ;

namespace {

void SetCloexecPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
}

}  // namespace

namespace {

// Where the test program started: a relative TPURG_BIN is taken from there,
// whatever directory the tests run the binary in.
const std::string kStartDirectory = [] {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}();

}  // namespace

std::string TpurgBinary() {
  if (const char* bin = std::getenv("TPURG_BIN"); bin != nullptr && *bin != '\0') {
    return bin[0] == '/' ? std::string(bin) : kStartDirectory + "/" + bin;
  }
#ifdef TPURG_BINARY_DIR
  return std::string(TPURG_BINARY_DIR) + "/tpurg";
#else
  return "tpurg";
#endif
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const ProgramOptions& options, std::string* error_output) {
  int in[2], out[2], err[2];
  SetCloexecPipe(in);
  SetCloexecPipe(out);
  SetCloexecPipe(err);
  // Writing to a child that has closed its input then fails with an error instead of killing the
  // test program. The setting outlasts this call, and the child inherits it through exec.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  for (const std::string& e : options.Env) env_strings.push_back(e);
  // Pointers are taken only once the strings are all in place, since a growing vector would move
  // them. Doing this before fork also leaves the child nothing to allocate.
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(options.SeparateStderr ? err[1] : out[1], 2);
    // A failed chdir or exec shows up as exit status 127. _exit keeps the child from running the
    // test program's exit handlers or flushing its copied buffers.
    if (!options.Directory.empty() && chdir(options.Directory.c_str()) != 0) _exit(127);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or the output pipes would not reach end
  // of file and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  ProgramRun run;
  size_t written = 0;
  int in_fd = in[1];
  if (options.Input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  std::string errors;
  // The loop waits for end of file, not for the child's exit, so a descendant that still holds an
  // output pipe keeps it going.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors count as events too: the read then comes to return 0, or the write
      // fails, and that closes the descriptor.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w =
            write(in_fd, options.Input.data() + written, options.Input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w <= 0 || written == options.Input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r <= 0) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      } else {
        (fds[i].fd == out_fd ? run.Output : errors).append(buffer, static_cast<size_t>(r));
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  if (error_output) *error_output = errors;
  return run;
}

StartedProgram StartProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::string& directory, const std::function<void()>& in_child) {
  int in[2], out[2];
  SetCloexecPipe(in);
  SetCloexecPipe(out);
  std::vector<std::string> argv_strings = {path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child, these replace inherited values without touching the test program's own
    // environment.
    setenv("TPURG_TEST_NOW", kTestNow, 1);
    setenv("TERM", "dumb", 1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(directory.c_str()) != 0) _exit(127);
    // The hook runs after the streams and directory are in place and just before exec, so it acts
    // on the state the program will start with.
    if (in_child) in_child();
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  StartedProgram program;
  program.Pid = pid;
  program.Input = in[1];
  program.Output = out[0];
  return program;
}

ProgramRun FinishProgram(StartedProgram& program) {
  // Input is closed before reading, because a program waiting for the end of its input would
  // otherwise not exit and the read loop would wait with it. A caller that closed it earlier must
  // have set it to -1.
  if (program.Input >= 0) close(program.Input);
  program.Input = -1;
  ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(program.Output, buffer, sizeof buffer)) > 0;) {
    run.Output.append(buffer, static_cast<size_t>(n));
  }
  close(program.Output);
  program.Output = -1;
  int status = 0;
  waitpid(program.Pid, &status, 0);
  program.Pid = -1;
  if (WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  return run;
}
