// The emulated PC as a whole: putting it back to power-on, the service step
// in which its devices act, and its clock for waits.
//
// Nothing runs behind the program's back: the devices act in the service
// step, which every port access, every STI and every INT makes first, as if
// the hardware had been busy in the meantime. A program that only waits
// calls PcSleepMilliseconds, which makes the step too.
#ifndef TARN_PC_MACHINE_H_
#define TARN_PC_MACHINE_H_

#include <cstdint>

#include "tarn/platform/clock.h"

namespace tarn {

namespace pc {

// The whole machine back to power-on in one step (pc_state.h): memory,
// vectors, controller, BIOS and DOS services; UARTs and drivers removed, the
// files it held through DOS closed; the real clock.
void ResetPc();

// Lets the devices act for a moment: peers pumped, received bytes taken in,
// pending interrupts delivered (a few at most, as between two steps of a program).
void ServiceHardware();
// Lets the devices act until nothing is left to do (at most about a million
// interrupts): a burst a peer sent is then wholly received.
void RunUntilIdle();

// Waits `milliseconds` without burning the processor. On the virtual clock
// the wait takes no real time and moves the clock on instead.
void PcSleepMilliseconds(int milliseconds);

// The virtual clock: the host's real-time clock entry (platform/host_calls.h),
// and with it the system clock (platform/clock.h), reads `start` and moves
// only when the machine waits or a byte crosses a line, so waits of seconds
// run at once in tests. The real clock puts the entry back.
void UseVirtualClock(const platform::LocalTime& start);
void UseRealClock();
bool VirtualClockInUse();
// The machine's time in microseconds, for the devices' own timing (a modem's
// guard times and rings): the virtual clock's when it is in use, else a
// steady clock.
int64_t MachineMicroseconds();
void AdvanceVirtualClockMicroseconds(int64_t microseconds);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_MACHINE_H_
