#include "purge/user_file.h"

#include "general/configured_file.h"

std::string UserFileName() {
  return DataFile("userfile.dat");
}
