// Choosing the number of a new stored message N.MSG in the netmail directory.
#ifndef TARN_FIDOPROC_FIDO_MESSAGE_NUMBER_H_
#define TARN_FIDOPROC_FIDO_MESSAGE_NUMBER_H_

#include <cstdint>

namespace tarn {

// The next number after LastMessageNumber whose .MSG file is absent or empty
// (an empty one is deleted), probing in steps of 1 five times, then 2, 4, ...
// Stores and returns it in LastMessageNumber. Numbers never pass 32767: when
// the probing would, every number from the first probe up to 32767 and then
// from 1 up is tried once, and with none of them free the program ends.
int16_t NextMessageNumber();

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_MESSAGE_NUMBER_H_
