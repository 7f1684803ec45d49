// The start-up loader: checks the command line and the current directory,
// reads main.cfg and syspaths.cfg into the shared data block, maps the BBS's
// DOS drives onto host directories, and loads the network table.
#ifndef TPURG_BBSDATA_STARTUP_H_
#define TPURG_BBSDATA_STARTUP_H_

#include <string>

namespace tarn {

void LoadStartupConfiguration();

// The line the loader ends the run with when "NETWORKID=" is missing.
constexpr const char kNetworkIdMissingLine[] = "*** Fatal Error - NETWORKID= statement missing ***";

// Maps the drive of `MainDirectory` onto the host directory that the current
// directory's tail names, and every "/DRIVE=X:host-dir" of the command tail.
void MapBbsDrives();

// The upper-cased tail without its "/DRIVE=" switches, so a host directory
// such as /srv/batch can never read as a switch of its own.
std::string TailWithoutDriveSwitches(const std::string& tail);

}  // namespace tarn

#endif  // TPURG_BBSDATA_STARTUP_H_
