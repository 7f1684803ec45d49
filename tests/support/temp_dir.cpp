/*
 * Keeps one scratch directory on disk for the life of an object. The constructor lets mkdtemp pick
 * a unique name and stores its canonical form, and the other methods build their host paths from
 * that string through Path. The destructor first gives the owner back access to the directories
 * inside and then deletes the tree. A failed creation or write throws, while a failed read gives
 * an empty string and a failed cleanup goes unreported.
 */
#include "tarn/tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/tpurg_test_XXXXXX";
  // mkdtemp replaces the six X's inside the string itself, so from here on pattern is the real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  // A symlinked $TMPDIR would make host paths compare unequal to getcwd().
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(pattern, ec);
  Directory = ec ? pattern : real.string();
}

TempDir::~TempDir() {
  // Tests may leave directories without write or search permission behind.
  std::error_code ec;
  // A directory is opened up while the iterator stands on it, before increment descends into it.
  // Symbolic links are left out because chmod would follow them and change their target, perhaps
  // outside the tree.
  for (auto it = std::filesystem::recursive_directory_iterator(
           Directory, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(Directory.c_str(), 0700);
  std::filesystem::remove_all(Directory, ec);
}

std::string TempDir::Path(const std::string& relative) const {
  return relative.empty() ? Directory : Directory + "/" + relative;
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path file = Path(relative);
  std::error_code ec;
  // The error is not looked at here: without its parent directory the stream fails to open, and
  // the check below throws.
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempDir::Exists(const std::string& relative) const {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still exists here.
  return ::lstat(Path(relative).c_str(), &st) == 0;
}

void TempDir::MakeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(Path(relative));
}
