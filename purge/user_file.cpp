#include "purge/user_file.h"

#include "general/configured_file.h"

namespace tarn {

std::string UserFileName() {
  return DataFile("userfile.dat");
}

}  // namespace tarn
