/*
 * Loops over the keyboard until a key turns into Y or N; a requested stop is looked for before
 * each poll, so a waiting prompt can still be interrupted.
 */
#include "tarn/purge/sysop_answer.h"

#include "tarn/general/text.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/keyboard.h"
#include "tarn/purge/run_end.h"

namespace tarn {

namespace {

// How long the key poll sleeps between looks at the keyboard.
constexpr int kKeyPollMilliseconds = 10;

}  // namespace

std::string WaitForAnswer(const std::string& doing, const int64_t& users_done) {
  // Output still buffered has to reach the screen before the wait, or the sysop could face a
  // prompt not yet shown.
  platform::FlushConsole();
  std::string answer;
  while (answer != "Y" && answer != "N") {
    StopRunIfInterrupted(doing, users_done);
    const platform::KeyPoll poll = platform::PollKey();
    if (poll.Status == platform::KeyStatus::kError) {
      platform::ConsoleEndLine();
      platform::RaiseFileError(platform::FileError::kDeviceError, "standard input");
    }
    if (poll.Status == platform::KeyStatus::kEnd) {
      answer = std::string(1, 'N');
    } else if (poll.Status == platform::KeyStatus::kKey) {
      // A typed "y" becomes "Y" and ends the loop; another key polls again at once, without the
      // sleep.
      answer = UpperCase(poll.Key);
    } else {
      platform::SleepMilliseconds(kKeyPollMilliseconds);
    }
  }
  return answer;
}

}  // namespace tarn
