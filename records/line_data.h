// The BBS line procedures' part of the shared data block (Shared.Line).
#ifndef TARN_RECORDS_LINE_DATA_H_
#define TARN_RECORDS_LINE_DATA_H_

#include <array>
#include <cstdint>
#include <string>

#include "tarn/records/line_records.h"

namespace tarn {

// Colours of the in-band codes 1 to 35; index 0 is not used.
struct ColourTableData {
  std::array<int16_t, 36> Intensity{};
  std::array<int16_t, 36> Foreground{};
  std::array<int16_t, 36> Background{};
};

struct LineData {
  // The line.
  int16_t Channel = 0;  // 0 is the local console
  int16_t LocalMode = 0;
  int16_t PortKind = 0;  // 1 FOSSIL, 2 extended driver, other: built-in driver
  int16_t PortNumber = 0;
  int16_t UartBase = 0;
  int16_t LineStatusPort = 0;
  int16_t ModemControlPort = 0;
  std::string FlowControlName;  // "off", "on" or "slow"
  int16_t CarrierPresent = 0;
  int16_t CarrierLostReported = 0;
  ChannelRecordBuffer ChannelRecord;
  // What the far end knows of the caller on line (ReadCallerTerminal): his
  // address, his terminal's name and window ("" and 0 when not known).
  std::string CallerAddress;
  std::string CallerTerminalType;
  int16_t CallerColumns = 0;
  int16_t CallerRows = 0;

  // The caller's terminal and the console echo.
  int16_t TerminalMode = 0;  // 0 codes vanish, 3 codes pass through, other: ANSI
  std::string EscapeText;
  std::string EnterKeyText;
  std::string ClearScreenPrefix;
  int16_t ConsoleEcho = 0;
  int16_t CurrentIntensity = 0;
  int16_t CurrentForeground = 0;
  int16_t CurrentBackground = 0;
  ColourTableData ColourTable;
  int16_t ScreenLineCount = 0;
  std::string DosCommandLine;

  // The resource lock and the logs.
  ControlRecordBuffer ControlRecord;
  std::string PendingLogLine;
  // 1 after a ClaimResource that gave up without the claim; 0 after one that
  // got it. The calling program may test it.
  int16_t ResourceClaimFailed = 0;

  // What the configuration readers load.
  std::string MainDirectoryPrefix;
  std::string PathPrefix2;
  // `DataDirectory` followed by "\" once the line procedures' path loader has
  // run; empty otherwise. The net.0 decoder puts it before "net.0".
  std::string DataDirectoryPrefix;
  std::string NetworkDirectoryPrefix;
  std::string PathPrefix5;
  std::string ControlDirectoryPrefix;
  std::string PathPrefix7;
  std::string TrimmedMailDirectory;
  int32_t SystemId = 0;
  std::string MainConfigText161;
  std::string MainConfigText302;

  // The current message base, set by the caller.
  std::string MessageBaseName;
  int32_t ScanRecordCount = 0;
  ScanRecordBuffer ScanRecord;
};

}  // namespace tarn

#endif  // TARN_RECORDS_LINE_DATA_H_
