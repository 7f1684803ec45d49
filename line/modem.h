// The modem and the multitasker: the connect result line, going off hook, and
// giving up the time slice.
#ifndef TARN_LINE_MODEM_H_
#define TARN_LINE_MODEM_H_

#include <cstdint>
#include <string>

namespace tarn {

// connect = the text after "CONNECT " (or "300", or "ERROR"); speed from it,
// with the high-speed modems' 14400 rule. A line not starting "CONNECT"
// leaves speed as it was.
void ParseConnectResult(const std::string& line, std::string& connect, int32_t& speed);
void TakeModemOffHook();
void GiveUpTimeSlice();

}  // namespace tarn

#endif  // TARN_LINE_MODEM_H_
