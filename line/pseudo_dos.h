// Pseudo-DOS mode: the person at the local keyboard types DOS commands while
// the line goes on. The caller calls PseudoDosStep over and over; each call
// handles at most one key and never waits. Esc ends the mode.
#ifndef TARN_LINE_PSEUDO_DOS_H_
#define TARN_LINE_PSEUDO_DOS_H_

namespace tarn {

constexpr const char* kPseudoDosTitle = "Pseudo-DOS Multitasking Mode ([Esc] to Exit)";
constexpr const char* kPseudoDosPrompt = "DOS Command> ";

void PseudoDosStep();

}  // namespace tarn

#endif  // TARN_LINE_PSEUDO_DOS_H_
