// A fresh directory for one test, under $TMPDIR (or /tmp), removed with
// everything in it when the object goes. Files are read and written whole, as
// byte strings, so tests can compare exact bytes.
#ifndef TARN_TESTS_SUPPORT_TEMP_DIR_H_
#define TARN_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute host path, without a trailing slash.
  const std::string& path() const { return Directory; }
  // `relative` inside the directory ("" gives the directory itself).
  std::string Path(const std::string& relative) const;

  // Creates the file (and any missing directories on the way) with `bytes`.
  void Write(const std::string& relative, const std::string& bytes) const;
  // The file's bytes; "" when it cannot be read.
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Creates the directory and any missing ones on the way.
  void MakeDirectory(const std::string& relative) const;

 private:
  std::string Directory;
};

#endif  // TARN_TESTS_SUPPORT_TEMP_DIR_H_
