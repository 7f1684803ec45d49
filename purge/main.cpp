// tpurg: the user purger's entry.
#include "tarn/purge/purge_run.h"

int main(int argc, char** argv) {
  return tarn::PurgeMain(argc, argv);
}
