// Pseudo-DOS mode: the person at the local keyboard types DOS commands while
// the line goes on. The caller calls PseudoDosStep over and over; each call
// handles at most one key and never waits. Esc ends the mode.
#ifndef TPURG_LINE_PSEUDO_DOS_H_
#define TPURG_LINE_PSEUDO_DOS_H_

namespace tarn {

constexpr const char* kPseudoDosTitle = "Pseudo-DOS Multitasking Mode ([Esc] to Exit)";
constexpr const char* kPseudoDosPrompt = "DOS Command> ";

void PseudoDosStep();

}  // namespace tarn

#endif  // TPURG_LINE_PSEUDO_DOS_H_
