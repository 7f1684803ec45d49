// ReadJournal on any bytes: a journal may be damaged in any way, and is
// refused, never misread. The first byte chooses how the rest is read: odd,
// as the whole file; even, as the entries after a sound header (bit 1: of
// layout version 1, else 2; bits 2-3: its state), each whole entry's
// checksum made right, so that kinds, batches and numbers are reached, and
// with bit 4 set each seal's count and digest made right too, so that the
// batches behind the seals are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tarn/purge/removal_journal.h"

using namespace tarn;

namespace {

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] % 2 == 0) {
    const int16_t version =
        (data[0] & 2) ? journal_header::kFirstVersion : journal_header::kCurrentVersion;
    const JournalHeaderBuffer header = EncodeJournalHeader(
        PairIdentity{1048, 1, 582, 2}, "2026-12-22 03:30:00", (data[0] >> 2) % 4 + 1, version);
    bytes.assign(header.Bytes.begin(), header.Bytes.end());
    bytes.insert(bytes.end(), data + 1, data + size);
    const bool make_seals = (data[0] & 16) != 0;
    size_t batch_start = journal_header::kLength;
    for (size_t at = journal_header::kLength; at + journal_entry::kLength <= bytes.size();
         at += journal_entry::kLength) {
      if (make_seals && bytes[at] == static_cast<uint8_t>(journal_entry::kBatchSealed)) {
        PutWord(bytes, at + journal_seal::kEntryCount.Offset,
                (at - batch_start) / journal_entry::kLength);
        PutWord(bytes, at + journal_seal::kBatchDigest.Offset,
                DigestOfBytes(bytes.data() + batch_start, static_cast<int64_t>(at - batch_start)));
      }
      PutWord(bytes, at + journal_entry::kChecksum.Offset,
              DigestOfBytes(bytes.data() + at, journal_entry::kChecksum.Offset));
      if (bytes[at] == static_cast<uint8_t>(journal_entry::kBatchSealed)) {
        batch_start = at + journal_entry::kLength;
      }
    }
  } else {
    bytes.assign(data + 1, data + size);
  }
  const JournalReading r = ReadJournal(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!r.Damage.empty()) {
    if (!r.Users.empty()) std::abort();
    return 0;
  }
  const int64_t length = static_cast<int64_t>(bytes.size());
  if (r.SoundLength != journal_header::kLength + r.Entries * journal_entry::kLength ||
      r.SoundLength > length) {
    std::abort();
  }
  // The next entry goes on an entry's place at or past the end, and a tear
  // lies after the last seal.
  if (r.AppendAt < length || (r.AppendAt - journal_header::kLength) % journal_entry::kLength != 0)
    std::abort();
  if (r.TornTail && (r.TornFrom < r.Entries + 1)) std::abort();
  if (!r.TornTail && r.AppendAt != r.SoundLength && r.Version != journal_header::kFirstVersion)
    std::abort();
  // Each user once, in record order, with their mail in record order.
  for (size_t i = 0; i < r.Users.size(); ++i) {
    if (r.Users[i].Record < 1 || (i > 0 && r.Users[i].Record <= r.Users[i - 1].Record))
      std::abort();
    for (size_t j = 1; j < r.Users[i].Mail.size(); ++j) {
      if (r.Users[i].Mail[j].Record <= r.Users[i].Mail[j - 1].Record) std::abort();
    }
  }
  return 0;
}
