#include "tarn/tests/support/console_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarn;

ConsoleCapture::ConsoleCapture(platform::ConsoleKind kind) {
  Start(kind);
}

ConsoleCapture::~ConsoleCapture() {
  platform::InitConsoleForTesting(platform::ConsoleKind::kPlain, -1);
  if (File) std::fclose(File);
}

void ConsoleCapture::Start(platform::ConsoleKind kind) {
  if (File) std::fclose(File);
  File = std::tmpfile();
  ASSERT_NE(File, nullptr);
  platform::InitConsoleForTesting(kind, fileno(File));
}

int ConsoleCapture::Descriptor() const {
  return fileno(File);
}

std::string ConsoleCapture::Output() const {
  platform::FlushConsole();
  std::string out;
  char buffer[4096];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fileno(File), buffer, sizeof buffer, at)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return out;
}
