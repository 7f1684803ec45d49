// The sysop's Y or N at an interactive prompt, shared by the purge and the
// restore.
#ifndef TPURG_PURGE_SYSOP_ANSWER_H_
#define TPURG_PURGE_SYSOP_ANSWER_H_

#include <string>

namespace tarn {

// Waits for Y or N. Other keys, extended keys among them, are dropped
// unseen. When the keys come from a pipe or file and run out, every prompt
// left is answered N. Input that fails to be read is no answer at all: the
// run stops there, as after a file error, and changes nothing more.
// `stop_if_interrupted` runs between two looks at the keyboard.
std::string WaitForAnswer(void (*stop_if_interrupted)());

}  // namespace tarn

#endif  // TPURG_PURGE_SYSOP_ANSWER_H_
