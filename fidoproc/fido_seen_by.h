// The SEEN-BY line of an echomail.
#ifndef TARN_FIDOPROC_FIDO_SEEN_BY_H_
#define TARN_FIDOPROC_FIDO_SEEN_BY_H_

#include <string>

namespace tarn {

// `list`: blank-separated addresses ending with a CR (the own address first,
// then the area's links). Gives "SEEN-BY: " and the net/node of every
// address that is not a point, in the list's order, ended by one CR; empty
// when nothing is kept. Two blanks in a row leave an empty item, which shows
// as a blank in the line.
std::string BuildSeenByLine(const std::string& list);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_SEEN_BY_H_
