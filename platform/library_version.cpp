// The libraries' version as they were built, for a program to compare with the headers' macros.
#include "tarn/version.h"

namespace tarn {

const char* LibraryVersion() {
  return TARN_VERSION_STRING;
}

}  // namespace tarn
