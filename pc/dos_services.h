// The DOS services (INT 21h) of the emulated PC that the line procedures call:
//   AH=25h  set vector AL to DS:DX
//   AH=35h  get vector AL into ES:BX
//   AH=3Dh  open the zero-terminated name at DS:DX (AL = access and sharing
//           mode); CF clear and AX = handle, or CF set and AX = error code
//           (2 file not found, 3 path not found, 5 access denied, 12 invalid
//           access code). The file layer's rules for a data file opened in
//           place hold: regular files only (a directory, FIFO, socket or
//           device is access denied), an open that never waits, a link
//           followed only to an existing file.
//   AH=3Eh  close handle BX
//   AH=42h  move the pointer of handle BX by CX:DX from AL (0 start, 1 current,
//           2 end); the new position in DX:AX
// Names are DOS names, resolved as the file layer resolves them.
#ifndef TARN_PC_DOS_SERVICES_H_
#define TARN_PC_DOS_SERVICES_H_

#include <cstdint>

namespace tarn {

namespace pc {

constexpr uint16_t kDosSegment = 0x0070;

// Handles the program holds open through INT 21h.
int OpenDosHandleCount();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_DOS_SERVICES_H_
