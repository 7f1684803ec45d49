// The serial port of one BBS line, through the FOSSIL driver (PortKind 1), the
// extended INT 14h driver (PortKind 2, ports above 8) or the built-in driver
// (any other PortKind). Channel 0 is the local console and has no port.
#ifndef TARN_LINE_SERIAL_PORT_H_
#define TARN_LINE_SERIAL_PORT_H_

#include <cstdint>
#include <string>

namespace tarn {

// The printed line when PortKind 1 finds no FOSSIL driver.
constexpr const char* kNoFossilMessage = "FOSSIL Driver not found. Aborting...";
// How long SendText waits for room in the extended driver's transmit buffer
// while the carrier stays: after that the line is taken as lost.
constexpr int kExtendedSendWaitMilliseconds = 10000;

void OpenLine();
void LoadChannelRecord();
void CloseLine();
// Sends the text to the port whatever LocalMode is. A transmitter or CTS that
// never comes, or an extended driver that never has room, drops the text and
// answers a lost line as CheckCarrier does.
void SendText(const std::string& text);
// One character at a time with a pause after each, for slow modems.
void SendTextSlowly(const std::string& text);
int16_t ReceiveChar();
int16_t CharWaiting();
// Throws received characters away until none waits, for at most 5 seconds.
void FlushInput();
void CheckCarrier();
void SetDtr(const int16_t& level);

// SendTextSlowly's pause after each character.
constexpr int kSlowSendPauseMilliseconds = 20;

}  // namespace tarn

#endif  // TARN_LINE_SERIAL_PORT_H_
