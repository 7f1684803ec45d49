// The emulated PC's state, all of it in one record: each device's part, the
// machine's own flags and its clock. ResetPc (machine.h) sets the whole back
// to power-on in one assignment, so no device can keep something from the
// last run; the devices' code reaches its part through `Pc`.
//
// The insides of the machine: a calling program uses the procedures of the
// devices' headers, never this record.
#ifndef TARN_PC_PC_STATE_H_
#define TARN_PC_PC_STATE_H_

#include <time.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarn/pc/cpu.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/uart.h"

namespace tarn {

namespace pc {

// The processor: the interrupt flag, and the host routines that stand at
// addresses in the emulated memory.
struct CpuState {
  bool InterruptFlag = true;
  std::map<uint32_t, Routine> Routines;  // by linear address
  std::map<std::pair<Routine, uint16_t>, FarAddress> Addresses;
  std::map<uint16_t, uint16_t> NextOffset;  // per code segment
  std::array<uint32_t, 256> CallCounts{};
};

// The interrupt controller's registers and the levels of its request lines.
// At power-on every IRQ is masked but the timer's and the keyboard's (B8h
// leaves IRQ 0, 1, 2 and 6 open; COM IRQs 3 and 4 start masked), nothing pending.
struct PicState {
  uint8_t Mask = 0xB8;
  uint8_t Requests = 0;
  uint8_t InService = 0;
  uint8_t Lines = 0;
  uint32_t EoiCount = 0;
};

// A range of I/O ports a device has claimed, from `First`.
struct PortClaim {
  uint16_t First = 0;
  PortDevice Device;
};

// One UART at its base port, and the far end on its cable.
struct UartState {
  uint16_t Base = 0;
  int Irq = 0;
  SerialPeer* Peer = nullptr;
  ReceiveRoomCheck Room = nullptr;
  UartRegisters Regs;
};

// The emulated FOSSIL driver: the UARTs it drives, and its own buffer (a
// byte taken from the UART by a peek waits there).
struct FossilState {
  std::vector<uint16_t> Bases;
  std::vector<std::optional<uint8_t>> Held;
  FossilCalls Calls;
};

// What the BIOS's teletype wrote, and the time slices given up.
struct BiosState {
  std::string Teletype;
  uint32_t TimeSlices = 0;
};

// The virtual clock: while `InUse` the host's real-time clock entry answers
// with `EpochMicroseconds`, which moves only when the machine waits or a
// byte crosses a line; `HostRead` is the entry it stands in for.
struct VirtualClock {
  bool InUse = false;
  int64_t EpochMicroseconds = 0;
  int (*HostRead)(clockid_t clock, struct timespec* now) = nullptr;
};

struct PcState {
  std::vector<uint8_t> Memory = std::vector<uint8_t>(kMemorySize, 0);
  CpuState Cpu;
  PicState Pic;
  std::map<uint16_t, PortClaim> Ports;                   // by port
  std::map<uint16_t, std::unique_ptr<UartState>> Uarts;  // by base port
  std::vector<ExtendedPort> ExtendedPorts;
  FossilState Fossil;
  BiosState Bios;
  std::map<uint16_t, int> DosHandles;  // the host descriptor behind each DOS handle
  bool PoweredOn = false;
  bool InService = false;  // a service step is running: nothing may start another
  VirtualClock Clock;
};

// The one emulated PC.
extern PcState Pc;

// Each device's part of power-on, made by ResetPc once the state is reset:
// the ports and the interrupt vectors it takes.
void PowerOnPic();
void PowerOnBios();
void PowerOnDosServices();
// Gives the host back the files the program left open through DOS.
void CloseDosHandles();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_PC_STATE_H_
