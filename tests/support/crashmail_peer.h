// The FTS-0001 tosser crashmail (Debian package crashmail) as the far end of
// a Fido network: a system of its own in a directory, tossing the packets
// put into its inbound directory.
#ifndef TARN_TESTS_SUPPORT_CRASHMAIL_PEER_H_
#define TARN_TESTS_SUPPORT_CRASHMAIL_PEER_H_

#include <string>

// The crashmail program on PATH, or "" when it is not installed.
std::string FindCrashmail();

// Lays out a crashmail system in `dir`: its address `aka`, one node `node`
// it takes packets from, netmail into dir/netmail. Packets to toss go into
// dir/in.
void WriteCrashmailSystem(const std::string& dir, const std::string& aka, const std::string& node);

// Runs `crashmail` on the system in `dir` with TOSS; returns its log.
std::string TossWithCrashmail(const std::string& crashmail, const std::string& dir);

#endif  // TARN_TESTS_SUPPORT_CRASHMAIL_PEER_H_
