// ReadJournal on any bytes: a journal may be damaged in any way, and is
// refused, never misread. The first byte chooses how the rest is read: even,
// as the entries after a sound header, each whole entry's checksum made right
// (so that kinds, batches and numbers are reached); odd, as the whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "purge/removal_journal.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] % 2 == 0) {
    const JournalHeaderBuffer header =
        EncodeJournalHeader(PairIdentity{1048, 1, 582, 2}, "2026-12-22 03:30:00", data[0] % 4 + 1);
    bytes.assign(header.Bytes.begin(), header.Bytes.end());
    bytes.insert(bytes.end(), data + 1, data + size);
    for (size_t at = journal_header::kLength; at + journal_entry::kLength <= bytes.size();
         at += journal_entry::kLength) {
      const uint64_t sum = DigestOfBytes(bytes.data() + at, journal_entry::kChecksum.Offset);
      for (int i = 0; i < 8; ++i) {
        bytes[at + journal_entry::kChecksum.Offset + i] = static_cast<uint8_t>(sum >> (8 * i));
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
  if (r.SoundLength != journal_header::kLength + r.Entries * journal_entry::kLength ||
      r.SoundLength > static_cast<int64_t>(bytes.size())) {
    std::abort();
  }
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
