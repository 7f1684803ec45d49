// A 64-bit digest of one record's bytes, for telling whether a record still
// holds what the run saw in it without keeping a copy of the record.
#ifndef TARN_PURGE_RECORD_DIGEST_H_
#define TARN_PURGE_RECORD_DIGEST_H_

#include <cstddef>
#include <cstdint>

namespace tarn {

// The `length` bytes at `bytes`, with the `masked_length` bytes (at most 2,
// inside one 64-bit word) at `masked_offset` taken as zero: a field the run
// itself writes, such as a mail record's deleted flag, then leaves the
// digest as it was. Four lanes of 64-bit words are mixed side by side and
// folded together at the end, so a kilobyte costs a few hundred nanoseconds.
uint64_t RecordDigest(const uint8_t* bytes, size_t length, size_t masked_offset = 0,
                      size_t masked_length = 0);

}  // namespace tarn

#endif  // TARN_PURGE_RECORD_DIGEST_H_
