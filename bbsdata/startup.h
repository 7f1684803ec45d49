// The start-up loader: checks the command line and the current directory,
// reads main.cfg and syspaths.cfg into the shared data block, maps the BBS's
// DOS drives onto host directories, and loads the network table.
#ifndef TARN_BBSDATA_STARTUP_H_
#define TARN_BBSDATA_STARTUP_H_

#include <string>

#include "tarn/records/shared_data.h"

namespace tarn {

// `once_paths_are_known`, when given, runs as soon as syspaths.cfg is read
// and the BBS's drives are mapped, before anything is written in the data
// directory (the purge locks its data and mail directories there).
void LoadStartupConfiguration(void (*once_paths_are_known)() = nullptr);

// The line the loader ends the run with when "NETWORKID=" is missing.
constexpr const char kNetworkIdMissingLine[] = "*** Fatal Error - NETWORKID= statement missing ***";

// Maps the drive of `MainDirectory` onto the host directory that the current
// directory's tail names, and every "/DRIVE=X:host-dir" of the command tail
// (Shared.CommandTail.DriveValues).
void MapBbsDrives();

// Reads the command tail, once, before anything looks at a switch: the
// program's arguments (argv[1..]) joined by single blanks, as typed, and in
// the forms the switches are read from, with every "/DRIVE=" switch taken
// out, so that a host directory such as /srv/batch never reads as a switch
// of its own (see CommandTailText).
CommandTailText ReadCommandTail(const std::string& tail);
// Puts it into Shared.CommandTail.
void SetCommandTail(int argc, char** argv);
void SetCommandTail(const std::string& tail);

}  // namespace tarn

#endif  // TARN_BBSDATA_STARTUP_H_
