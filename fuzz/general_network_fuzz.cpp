// The network table loader on any net.0, net.1, net.2 and define.net: the
// fuzzed bytes are written as those files in a data directory of their own
// and LoadNetworkTable runs as at start-up.
//
// Input: three length bytes (net.0, net.1, define.net), then the bytes of
// net.0, net.1 and define.net, and the rest is net.2.
//
// A table whose names hold line ends or an end-of-text byte cannot pass
// through the text file xgate.net intact; the loader may then end the program
// with a file error. Such inputs run in a child process, where only a crash
// or a sanitizer report counts; all others run here and must come back with
// the table as net.0 gave it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarn/bbsdata/network_table.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/net_scramble.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

namespace fs = std::filesystem;

std::string work_root;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool SafeForText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos;
}

// The net.0 names and define.net's first line, and whether each can go
// through xgate.net and come back the same.
bool Representable(const std::string& net0, const std::string& net1, const std::string& net2,
                   const std::string& define) {
  for (size_t at = 0; at + 16 <= net0.size(); at += 16) {
    if (!SafeForText(
            UnscrambleNetworkName(reinterpret_cast<const uint8_t*>(net0.data()) + at + 4))) {
      return false;
    }
  }
  if (!SafeForText(define)) return false;
  // A net.N whose text ends before its first line ends has no first line.
  for (const std::string* text : {&net1, &net2}) {
    if (!text->empty() && (*text)[0] == '\x1a') return false;
  }
  return true;
}

extern "C" void RemoveWorkDirectory() {
  std::error_code ignored;
  fs::current_path("/", ignored);
  fs::remove_all(work_root, ignored);
}

extern "C" void EndQuietly() {
  _exit(0);
}

void RunLoader() {
  const std::string main = work_root + "/main";
  const std::string data = work_root + "/data";
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, main);
  SetField(Shared.PathsRecord, paths_record::kDataDirectory, data);
  LoadNetworkTable();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_root = "/tmp/general_network_fuzz." + std::to_string(getpid());
  fs::create_directories(work_root + "/main");
  fs::create_directories(work_root + "/data");
  fs::current_path(work_root + "/main");
  std::atexit(RemoveWorkDirectory);
  platform::InitConsoleForTesting(platform::ConsoleKind::kPlain,
                                  ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // The trace log is a file of its own (only regular files are opened),
  // emptied before each input.
  platform::OpenFile(work_root + "/trace.log", platform::FileMode::kOutput,
                     platform::FileAccess::kWrite, kTraceLogFileNumber, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string all(reinterpret_cast<const char*>(data), size);
  size_t at = 3;
  auto take = [&](size_t length) {
    const std::string part = all.substr(std::min(at, all.size()), length);
    at += part.size();
    return part;
  };
  const std::string net0 = take(data[0]);
  const std::string net1 = take(data[1]);
  const std::string define = take(data[2]);
  const std::string net2 = all.substr(std::min(at, all.size()));

  platform::TruncateFile(kTraceLogFileNumber, 0);
  const std::string dir = work_root + "/data/";
  fs::remove(dir + "xgate.net");
  WriteFile(dir + "net.0", net0);
  WriteFile(dir + "net.1", net1);
  WriteFile(dir + "net.2", net2);
  WriteFile(dir + "define.net", define);

  const std::string define_line =
      define.substr(0, define.find_first_of(std::string("\r\n\x1a", 3)));
  if (!Representable(net0, net1, net2, define_line) || define.find('\x1a') != std::string::npos) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::atexit(EndQuietly);  // an end by the program itself is fine here
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);  // the end's message is expected; a sanitizer report aborts
      RunLoader();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return 0;
  }

  RunLoader();
  const int16_t count = RoundToInt16(static_cast<double>(net0.size()) / 16);
  if (Shared.NetworkCount != count) std::abort();
  if (Shared.NetworkTable.size() != static_cast<size_t>(count) + 1) std::abort();
  if (fs::exists(dir + "xgate.net")) std::abort();
  for (int i = 1; i <= count; ++i) {
    const NetworkEntry& entry = Shared.NetworkTable[i];
    if (static_cast<size_t>(i) * 16 > net0.size()) break;
    if (i == 15 && !define.empty()) continue;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(net0.data()) + (i - 1) * 16;
    const int16_t stored = static_cast<int16_t>(record[0] | record[1] << 8);
    std::string name = TrimBlanks(UnscrambleNetworkName(record + 4));
    if (entry.NetworkType != UnscrambleNetworkType(stored)) std::abort();
    if (entry.NetworkName != FitWidth(name, 12)) std::abort();
  }
  return 0;
}
