// The sysop's Y or N at an interactive prompt, shared by the purge and the
// restore.
#ifndef TARN_PURGE_SYSOP_ANSWER_H_
#define TARN_PURGE_SYSOP_ANSWER_H_

#include <cstdint>
#include <string>

namespace tarn {

// Waits for Y or N. Other keys, extended keys among them, are dropped
// unseen. When the keys come from a pipe or file and run out, every prompt
// left is answered N. Input that fails to be read is no answer at all: the
// run stops there, as after a file error, and changes nothing more.
// Between two looks at the keyboard, a stop the sysop asked for ends the run
// (StopRunIfInterrupted), saying it was `doing` with `users_done` users done.
std::string WaitForAnswer(const std::string& doing, const int64_t& users_done);

}  // namespace tarn

#endif  // TARN_PURGE_SYSOP_ANSWER_H_
