// Stored messages in a large netmail directory. Each scenario runs in a child
// process of its own, as a calling program would, on a netmail directory laid
// out afresh, and is timed from the start of the child to its end:
//
//   empty     WriteFidoMessage writes M messages into an empty directory;
//   existing  the same M messages into a directory that already holds
//             1.msg to E.msg (the lower-case names a DOS disk copied to
//             Linux often has), so every probe of NextMessageNumber for a
//             taken number asks for "N.MSG" and finds "N.msg";
//   all taken 1.msg to 32767.msg present: NextMessageNumber probes every
//             number once and ends the program with its fatal line.
//
// Each runs three times and the fastest counts. The results are checked: the right number of
// message files afterwards, each one whole, and the all-taken child ended with the fatal line and
// left the directory as it was.
//
// Usage: netmail_bench [--messages=M] [--existing=E] [--timeout=SECONDS] [--dir=PARENT] [--keep]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/bench/bench_support.h"
#include "tarn/fidoproc/fido_message_number.h"
#include "tarn/fidoproc/fido_message_write.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace fs = std::filesystem;

namespace {

constexpr int kHighestNumber = 32767;
constexpr double kAllTakenTargetSeconds = 5.0;
constexpr double kExistingRatioTarget = 2.0;
constexpr int kRuns = 3;
constexpr const char* kFatalLine = "*** Fatal Error - No free message number left in ";

struct Options {
  int Messages = 1000;
  int Existing = 10000;
  double TimeoutSeconds = 300;
  std::string ParentDir;
  bool Keep = false;
};

using Clock = std::chrono::steady_clock;

// --- inside the child ------------------------------------------------------

// The shared block as a calling program leaves it after loading the Fido
// configuration: own address, netmail directory, no areas.
void PrepareShared(const std::string& root) {
  Shared = SharedDataBlock{};
  Shared.ProgramShortName = "TPURG";
  Shared.ProgramVersion = "5.60.00";
  Shared.NetworkNumber = 1;
  Shared.Fido.OwnFidoAddress = "2:250/1";
  Shared.Fido.NetmailDirectory = root + "/netmail";
  SetField(Shared.MainConfigRecord, main_config_record::kSystemName, "Bench BBS");
  platform::OpenFile(root + "/trace.log", platform::FileMode::kOutput, platform::FileAccess::kWrite,
                     9, 0);
}

const std::string& MessageText() {
  static const std::string text =
      "Hello,\r\nthis is a netmail of a few lines, as a sysop writes them.\r\n"
      "It has no colour codes and no line feeds.\r\n\r\nRegards\r\n";
  return text;
}

[[noreturn]] void WriteMessages(const std::string& root, int count) {
  PrepareShared(root);
  platform::OpenFile(root + "/text.bin", platform::FileMode::kBinary, platform::FileAccess::kRead,
                     1, 0);
  for (int i = 0; i < count; ++i) {
    MailRecordBuffer& m = Shared.MailRecord;
    m.Clear();
    SetField(m, mail_record::kMailKind, "EMAIL");
    SetField(m, mail_record::kFrom, "Sysop");
    SetField(m, mail_record::kTo, "Remote Sysop");
    SetField(m, mail_record::kFidoAddress, "2:250/" + std::to_string(2 + i % 50));
    SetField(m, mail_record::kSubject, "Message " + std::to_string(i + 1));
    SetField(m, mail_record::kAttachedFileName, "");
    SetField(m, mail_record::kTextLength, static_cast<int32_t>(MessageText().size()));
    platform::SeekFile(1, 1);
    WriteFidoMessage();
  }
  platform::EndProgram(platform::kExitNormal);
}

[[noreturn]] void ProbeAllTaken(const std::string& root) {
  PrepareShared(root);
  NextMessageNumber();
  platform::EndProgram(platform::kExitNormal);  // not reached: no number is free
}

// --- the parent ------------------------------------------------------------

struct Result {
  bool Finished = false;
  int ExitStatus = -1;
  double Seconds = 0;
  std::string Output;
};

template <typename Body>
Result RunChild(const Options& options, const std::string& root, Body body) {
  Result result;
  const std::string output = root + "/output.txt";
  sigset_t child_signal, previous;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &previous);
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    body();
  }
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.TimeoutSeconds));
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.Finished = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    struct timespec wait_for {
      0, 20 * 1000 * 1000
    };
    sigtimedwait(&child_signal, nullptr, &wait_for);
  }
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (result.Finished && WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  result.Output = ReadFile(output);
  return result;
}

std::string MakeRoot(const Options& options) {
  std::string error;
  const std::string pattern = MakeScratchDirectory(options.ParentDir, "netmail-bench", &error);
  if (pattern.empty()) {
    std::fprintf(stderr, "netmail_bench: %s\n", error.c_str());
    std::exit(2);
  }
  fs::create_directory(pattern + "/netmail");
  std::ofstream(pattern + "/text.bin", std::ios::binary) << MessageText();
  return pattern;
}

// 1.msg to count.msg, each holding a short stand-in for a message.
void LayOutMessages(const std::string& root, int count) {
  for (int n = 1; n <= count; ++n) {
    const std::string path = root + "/netmail/" + std::to_string(n) + ".msg";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "x", 1) != 1 || close(fd) != 0) {
      std::fprintf(stderr, "netmail_bench: cannot write %s\n", path.c_str());
      std::exit(2);
    }
  }
}

struct Listing {
  int Files = 0;
  int WholeMessages = 0;  // files longer than a stand-in, ending in the closing bytes
};

Listing ListNetmail(const std::string& root) {
  Listing listing;
  for (const auto& entry : fs::directory_iterator(root + "/netmail")) {
    ++listing.Files;
    if (entry.file_size() > 190) {
      const std::string bytes = ReadFile(entry.path().string());
      if (bytes.size() >= 5 &&
          bytes.compare(bytes.size() - 5, 5, std::string("\r\n\r\n\0", 5)) == 0)
        ++listing.WholeMessages;
    }
  }
  return listing;
}

struct Row {
  std::string Scenario;
  Result Run;
  bool Pass = false;
  std::string Fault;
};

// The fastest of kRuns runs, each on a directory laid out afresh: a run of a
// tenth of a second is at the mercy of the machine, and other work only ever
// slows it down.
Row WriteScenario(const Options& options, const std::string& name, int existing) {
  Row row;
  row.Scenario = name;
  row.Pass = true;
  for (int run = 0; run < kRuns && row.Pass; ++run) {
    const std::string root = MakeRoot(options);
    std::fprintf(stderr, "[%s] laying out %d messages...\n", name.c_str(), existing);
    LayOutMessages(root, existing);
    std::fprintf(stderr, "[%s] writing %d messages...\n", name.c_str(), options.Messages);
    const Result result = RunChild(options, root, [&] { WriteMessages(root, options.Messages); });
    const Listing listing = ListNetmail(root);
    if (run == 0 || result.Seconds < row.Run.Seconds) row.Run = result;
    if (!result.Finished) {
      row.Fault = "did not finish within the timeout";
    } else if (result.ExitStatus != 0) {
      row.Fault = "ended with status " + std::to_string(result.ExitStatus) + ": " + result.Output;
    } else if (listing.Files != existing + options.Messages ||
               listing.WholeMessages != options.Messages) {
      row.Fault = std::to_string(listing.Files) + " files, " +
                  std::to_string(listing.WholeMessages) + " whole messages";
    }
    if (!row.Fault.empty()) {
      row.Run = result;
      row.Pass = false;
    }
    if (!options.Keep) fs::remove_all(root);
  }
  return row;
}

Row AllTakenScenario(const Options& options) {
  Row row;
  row.Scenario = "all taken";
  const std::string root = MakeRoot(options);
  std::fprintf(stderr, "[all taken] laying out %d messages...\n", kHighestNumber);
  LayOutMessages(root, kHighestNumber);
  std::fprintf(stderr, "[all taken] probing every number (timeout %.0f s)...\n",
               options.TimeoutSeconds);
  // The probing changes nothing, so the runs share one directory.
  for (int run = 0; run < kRuns; ++run) {
    const Result result = RunChild(options, root, [&] { ProbeAllTaken(root); });
    if (run == 0 || !result.Finished || result.Seconds < row.Run.Seconds) row.Run = result;
    if (!result.Finished) break;
  }
  const Listing listing = ListNetmail(root);
  if (!row.Run.Finished) {
    row.Fault = "did not finish within the timeout";
  } else if (row.Run.ExitStatus != platform::kExitFatal ||
             row.Run.Output.find(kFatalLine) == std::string::npos) {
    row.Fault = "ended with status " + std::to_string(row.Run.ExitStatus) + ": " + row.Run.Output;
  } else if (listing.Files != kHighestNumber) {
    row.Fault = "the directory holds " + std::to_string(listing.Files) + " files afterwards";
  } else {
    row.Pass = true;
  }
  if (!options.Keep) fs::remove_all(root);
  return row;
}

std::string Seconds(const Result& r) {
  char text[32];
  std::snprintf(text, sizeof text, r.Finished ? "%.3f" : ">%.0f", r.Seconds);
  return text;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto [name, value] = SplitFlag(arg);
    char* end = nullptr;
    if (name == "--messages" || name == "--existing") {
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || n < (name == "--messages" ? 1 : 0) || n > 20000) return false;
      (name == "--messages" ? options->Messages : options->Existing) = static_cast<int>(n);
    } else if (name == "--timeout") {
      options->TimeoutSeconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->TimeoutSeconds <= 0) return false;
    } else if (name == "--dir" && !value.empty()) {
      options->ParentDir = value;
    } else if (arg == "--keep") {
      options->Keep = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: netmail_bench [--messages=M (1000)] [--existing=E (10000, at most "
                 "20000)] [--timeout=SECONDS (300)] [--dir=PARENT] [--keep]\n");
    return 2;
  }
  platform::SetProgramName("netmail_bench");
  std::vector<Row> rows;
  rows.push_back(WriteScenario(options, "empty", 0));
  rows.push_back(WriteScenario(options, "existing", options.Existing));
  rows.push_back(AllTakenScenario(options));

  const double empty = rows[0].Run.Seconds;
  const double ratio = empty > 0 ? rows[1].Run.Seconds / empty : 0;
  const bool ratio_met = rows[0].Pass && rows[1].Pass && ratio <= kExistingRatioTarget;
  const bool all_taken_met = rows[2].Pass && rows[2].Run.Seconds < kAllTakenTargetSeconds;

  std::printf("\n%d messages written by WriteFidoMessage; each scenario one child process.\n\n",
              options.Messages);
  std::printf("%-34s %10s %8s  %-16s %s\n", "scenario", "seconds", "ratio", "target", "check");
  std::printf("%-34s %10s %8s  %-16s %s\n", std::string(34, '-').c_str(), "----------", "--------",
              "----------------", "-----");
  const std::string existing_name =
      "into " + std::to_string(options.Existing) + " existing messages";
  std::printf("%-34s %10s %8s  %-16s %s\n", "into an empty directory", Seconds(rows[0].Run).c_str(),
              "1.00", "", rows[0].Pass ? "PASS" : "FAIL");
  char ratio_text[32];
  std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
  std::printf("%-34s %10s %8s  %-16s %s\n", existing_name.c_str(), Seconds(rows[1].Run).c_str(),
              ratio_text, ratio_met ? "<=2.0 met" : "<=2.0 missed", rows[1].Pass ? "PASS" : "FAIL");
  std::printf("%-34s %10s %8s  %-16s %s\n", "all 32767 taken, to the fatal line",
              Seconds(rows[2].Run).c_str(), "", all_taken_met ? "<5 s met" : "<5 s missed",
              rows[2].Pass ? "PASS" : "FAIL");
  bool all_pass = true;
  for (const Row& row : rows) {
    if (!row.Pass) {
      all_pass = false;
      std::printf("  %s: %s\n", row.Scenario.c_str(), row.Fault.c_str());
    }
  }
  std::printf(
      "\nseconds = the fastest of %d runs; ratio = time into the existing messages / time into "
      "an empty directory.\n",
      kRuns);
  std::printf("\n%s\n", all_pass ? "PASS" : "FAIL");
  return all_pass ? 0 : 1;
}
