#include "purge/purge_run.h"

#include <cstdio>

int PurgeMain(int, char**) {
  std::puts("tpurg: not built yet");
  return 0;
}
