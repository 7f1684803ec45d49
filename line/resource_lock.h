// The cooperative lock on up to eight system resources that the BBS's lines
// share, kept as resource bits in control.dat: record Channel + 1 is this
// line's. A line sets its bits first, then looks for them in every other
// line's record, and withdraws them on a conflict, so two lines that claim
// at once both withdraw and retry after independent random waits.
#ifndef TARN_LINE_RESOURCE_LOCK_H_
#define TARN_LINE_RESOURCE_LOCK_H_

#include <cstdint>

namespace tarn {

constexpr const char* kResourceInUseMessage =
    "System Resource in use by another user. One moment please!";

// Gives up after the 24th conflict; ResourceClaimFailed tells which way it went.
void ClaimResource(const int16_t& mask);
void ReleaseResource(const int16_t& mask);
// Opens control.dat as file 7 (left open); a file with fewer than lines + 1
// records is written anew with the created values. The record count.
int16_t OpenControlFile();

}  // namespace tarn

#endif  // TARN_LINE_RESOURCE_LOCK_H_
