// The Fido example calling program, wherever it was built (in this tree, or
// against the installed libraries), run in a fresh BBS tree with a Fido
// network and its results checked.
#ifndef TARN_TESTS_SUPPORT_FIDO_EXAMPLE_CHECK_H_
#define TARN_TESTS_SUPPORT_FIDO_EXAMPLE_CHECK_H_

#include <string>

#include "tarn/tests/support/bbs_fixture.h"

// A BBS named "Example BBS" with a local network (2) and a Fido one (4,
// 1:100/200, its netmail in C:\TARN\NET\FIDO\).
BbsTree FidoExampleTree();

// Runs the example in the main directory of such a BBS; checks the stored
// message, the packet (tossed by crashmail where it is installed) and the
// imported text it wrote, and that it left no trace log behind.
void ExpectFidoExampleWorks(const std::string& binary);

// Lays out the demo BBS with make_demo_bbs of this build and runs the example
// on it as it stands, with NETWORKID=1: the stored message lands in the demo's
// netmail folder and crashmail tosses the packet.
void ExpectFidoExampleRunsOnTheDemoTree(const std::string& binary);

// Lays out the demo BBS in `directory` with make_demo_bbs of this build, or
// with the demo tree maker `maker` (an installed or unpacked copy); its main
// directory is `directory`/demo/Tarn.
void MakeDemoBbs(const std::string& directory, const std::string& maker = "");

#endif  // TARN_TESTS_SUPPORT_FIDO_EXAMPLE_CHECK_H_
