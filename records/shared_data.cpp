#include "records/shared_data.h"

namespace tarn {

SharedDataBlock Shared;

void SetCommandTail(const std::string& tail) {
  Shared.OriginalCommandTail = tail;
  size_t start = tail.find_first_not_of(' ');
  std::string upper = start == std::string::npos ? std::string() : tail.substr(start);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Shared.CommandTail = upper;
}

void SetCommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  SetCommandTail(tail);
}

}  // namespace tarn
