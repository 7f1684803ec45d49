/*
 * Drives an installed crashmail as a peer system: finds the program, writes the directories and
 * settings file it works with, then runs it through the shell and hands back what it logged. The
 * steps share nothing but the directory path, so the layout must be written before a toss, which
 * takes crashmail.prefs from there and reads crashmail.log back.
 */
#include "tarn/tests/support/crashmail_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tarn/tests/support/bbs_fixture.h"

std::string FindCrashmail() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/crashmail";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void WriteCrashmailSystem(const std::string& dir, const std::string& aka, const std::string& node) {
  for (const char* sub : {"", "/in", "/out", "/tmp", "/pkt", "/netmail", "/bad"}) {
    std::filesystem::create_directories(dir + sub);
  }
  const std::string q = "\"";
  WriteWholeFile(dir + "/crashmail.prefs",
                 "SYSOP \"Peer Sysop\"\n"
                 "LOGFILE " +
                     q + dir + "/crashmail.log" + q + "\nLOGLEVEL 6\n" + "DUPEFILE " + q + dir +
                     "/dupes" + q + " 200\nDUPEMODE BAD\n" + "STATSFILE " + q + dir + "/stats" + q +
                     "\nDEFAULTZONE 1\n" + "INBOUND " + q + dir + "/in" + q + "\nOUTBOUND " + q +
                     dir + "/out" + q + "\nTEMPDIR " + q + dir + "/tmp" + q + "\nCREATEPKTDIR " +
                     q + dir + "/pkt" + q + "\nPACKETDIR " + q + dir + "/out" + q + "\n" + "AKA " +
                     aka + "\nNODE " + node + " \"\" \"\"\n" + "NETMAIL \"NETMAIL\" " + aka +
                     " MSG " + q + dir + "/netmail" + q + "\n" + "AREA \"BAD\" " + aka + " MSG " +
                     q + dir + "/bad" + q + "\n");
}

std::string TossWithCrashmail(const std::string& crashmail, const std::string& dir) {
  // The single quotes keep spaces in either path from splitting the command, so neither path may
  // contain a single quote itself.
  const std::string command = "'" + crashmail + "' SETTINGS '" + dir + "/crashmail.prefs' TOSS >'" +
                              dir + "/screen.txt' 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  // The number is the raw wait status from system(), so on Linux an exit code of 1 shows as 256.
  return "(exit status " + std::to_string(status) + ")\n" + ReadWholeFile(dir + "/crashmail.log");
}
