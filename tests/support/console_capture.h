// The console writing into a temporary file that a test reads back. It gives
// the console back (to no output) when it goes.
#ifndef TARN_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
#define TARN_TESTS_SUPPORT_CONSOLE_CAPTURE_H_

#include <cstdio>
#include <string>

#include "tarn/platform/console.h"

class ConsoleCapture {
 public:
  explicit ConsoleCapture(tarn::platform::ConsoleKind kind = tarn::platform::ConsoleKind::kPlain);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Starts afresh, with nothing captured, as a console of `kind`.
  void Start(tarn::platform::ConsoleKind kind);
  // Everything the console wrote since the start, pending output included.
  std::string Output() const;
  // The file's descriptor, for a child process that writes where the console does.
  int Descriptor() const;

 private:
  std::FILE* File = nullptr;
};

#endif  // TARN_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
