// make_demo_bbs DIRECTORY: lays out a demo BBS under DIRECTORY, which stands
// for drive C:, with its main directory in DIRECTORY/Tarn.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "tarn/tools/bbs_tree_writer.h"

namespace {

constexpr const char* kUsage = "usage: make_demo_bbs DIRECTORY\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option-like word is a mistyped option, not a directory to lay out.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const BbsTree tree = DemoTree(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::string error;
  if (!WriteBbsTree(tree, argv[1], &error)) {
    std::fprintf(stderr, "make_demo_bbs: %s\n", error.c_str());
    return 1;
  }
  std::printf("Demo BBS laid out in %s/%s (drive C: is %s)\n", argv[1], tree.MainHost.c_str(),
              argv[1]);
  return 0;
}
