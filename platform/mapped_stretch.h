// A stretch of an open file mapped shared, and stores into it.
//
// A store into a shared mapping changes the same page cache that the file's
// other writers go through, as a pwrite does, for the cost of one page fault
// per page instead of one system call per write: where many small writes lie
// close together, the cheaper way. The syncs and the write-behind of the
// file (SyncFile, StartWriteBack) take the pages stored into as they take
// those written.
//
// No mapping reaches past the file's length as read right before it is
// made, nor past the file-size limit, where a pwrite fails and a store
// would not (the putting back of a flag is a pwrite). A store still faults (SIGBUS) when another
// program cuts the file short after that, or when the file system cannot make the page writable (a
// full or failing disk). The fault is caught and the store comes to the end a pwrite would: where
// the file now ends before the store's end, the write fails as kCutShort; otherwise its bytes are
// written by pwrite instead, whose failure says what the disk says.
//
// While a stretch is mapped the file layer handles SIGBUS; the handler in
// force before is put back when the last stretch is unmapped.
#ifndef TARN_PLATFORM_MAPPED_STRETCH_H_
#define TARN_PLATFORM_MAPPED_STRETCH_H_

#include <cstdint>

namespace tarn {

namespace platform {

struct MappedStretch {
  int16_t Number = 0;       // the file, by number, also while nothing is mapped
  int Fd = -1;              // its host descriptor
  uint8_t* Base = nullptr;  // nullptr: nothing mapped
  int64_t From = 0;         // the byte offset of Base in the file, on a page boundary
  int64_t Length = 0;       // bytes mapped
  void* Room = nullptr;     // the address space taken, the mapping inside it
  int64_t RoomLength = 0;
};

// Maps the bytes from 1-based `position`, `count` of them, of the file open
// under `number` for reading and writing, widened to whole 2 MiB stretches of
// the file (the page cache's folios: see mapped_stretch.cpp) and clipped to the
// file's length as it is now. False when
// nothing is mapped (the file ends before `position`, or the host refused
// the mapping): every store then goes by pwrite. Clipped to the file-size
// limit too.
bool MapStretch(int16_t number, int64_t position, int64_t count, MappedStretch& stretch);

// TryPutBytes through the mapping: `count` bytes at 1-based `position` are
// stored into it where they lie in it, and written by pwrite where they do
// not. False when the write failed; RaiseFailedWrite ends the run with it.
// `previous` as for PutBytes.
bool TryStoreBytes(MappedStretch& stretch, int64_t position, const uint8_t* bytes, int64_t count,
                   const uint8_t* previous = nullptr);

// Unmaps the stretch; one not mapped is left as it is.
void UnmapStretch(MappedStretch& stretch);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_MAPPED_STRETCH_H_
