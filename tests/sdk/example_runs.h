// The two example calling programs, wherever they were built, run and their results checked:
// the Fido example in a fresh BBS tree, the line example with the test as its caller.
#ifndef TARN_TESTS_SDK_EXAMPLE_RUNS_H_
#define TARN_TESTS_SDK_EXAMPLE_RUNS_H_

#include <string>

#include "tarn/tests/support/fido_example_check.h"  // ExpectFidoExampleWorks, ...OnTheDemoTree

// The Fido example holds nothing of the emulated PC that the line procedures drive.
void ExpectNoEmulatedPc(const std::string& binary);
// Runs the line example, opens its pseudo-terminal as the caller, waits for the coloured
// greeting, presses a key and waits for the echo; every wait is bounded.
void ExpectLineExampleGreetsACaller(const std::string& binary);

#endif  // TARN_TESTS_SDK_EXAMPLE_RUNS_H_
