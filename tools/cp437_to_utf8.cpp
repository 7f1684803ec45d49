// cp437_to_utf8 [FILE...]: shows text in the PC's character set on a Linux
// terminal. Every byte becomes its code page 437 glyph in UTF-8, the control
// bytes included, so a handle holding an escape byte shows as "←" and can
// never move the cursor or change the terminal. Only tab, line feed and
// carriage return pass as they are, so the lines still come out as lines.
// Reads standard input when no file is named.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tarn/platform/console.h"

namespace {

bool Show(std::FILE* in, std::string& out) {
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = buffer[i];
      if (c == '\t' || c == '\n' || c == '\r') {
        out += static_cast<char>(c);
      } else {
        out += tarn::platform::Cp437Glyph(c);
      }
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return false;
  }
  return !std::ferror(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: cp437_to_utf8 [FILE...]\n");
    return 0;
  }
  std::string out;
  int status = 0;
  if (argc < 2) {
    if (!Show(stdin, out)) status = 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "cp437_to_utf8: cannot read %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
      continue;
    }
    if (!Show(in, out)) status = 1;
    std::fclose(in);
  }
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
