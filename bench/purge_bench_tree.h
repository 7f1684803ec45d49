// The generated BBS of the purge benchmark. Every user and mail record is a
// pure function of its record number and the tree's shape, so the check can
// regenerate the expected bytes instead of keeping a copy of the files.
#ifndef TARN_BENCH_PURGE_BENCH_TREE_H_
#define TARN_BENCH_PURGE_BENCH_TREE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarn/tools/bbs_tree_writer.h"

// The fixed clock of every run, and the thresholds of its command line.
constexpr int kYear = 2026, kMonth = 12, kDay = 22;
constexpr const char* kNow = "2026-12-22 12:00:00";
constexpr int kNotCalled = 365;
constexpr int kMaxSecurity = 10;

constexpr int64_t kUserLength = 1048;
constexpr int64_t kMailLength = 582;
constexpr size_t kReadBlock = 1 << 20;

// How many records, and the share of the listed users that qualify.
struct TreeShape {
  int64_t Users = 32767;
  int64_t Mail = 500000;
  double Qualifying = 0.5;
};

struct GeneratedUser {
  TreeUser User;
  bool Qualifies = false;
  int32_t DaysSinceCall = 0;  // as the purge counts them
};

GeneratedUser MakeUser(int64_t n, double qualifying);
TreeMail MakeMail(int64_t j, int64_t user_count);

// The report line of a removed user, in the list mask of a batch run.
std::string ReportLine(const TreeUser& user, int32_t days);

// The user record as the purge leaves it when it removes the user.
void BlankUserBytes(std::string& record);

struct Tree {
  TreeShape Shape;
  std::string Root, Main, UserFile, MailFile;
};

// Lays out a tree of `shape` in a fresh directory under `parent_dir`, the two
// big files flushed to the disk so no write-back of them runs later.
bool LayOutTree(const std::string& parent_dir, const TreeShape& shape, Tree* tree,
                std::string* error);

// Writes all of `bytes`; false on an error.
bool WriteAll(int fd, const std::string& bytes);

// Copies a file in 1 MiB blocks (no shared extents, so the copy's writes cost
// what the original's would) and flushes it to the disk.
bool CopyFile(const std::string& from, const std::string& to, std::string* error);

// A fresh copy of the whole tree in a new directory under `parent_dir`,
// every file flushed to the disk: the copy's data are clean in the page cache
// and no write-back of them is left to run during a timed step.
bool CopyTree(const Tree& tree, const std::string& parent_dir, Tree* copy, std::string* error);

// The tree's two data files, copied into a new directory under `parent_dir`
// as "userfile.dat" and "email.dat" with the tree's shape; `main` is empty.
bool CopyDataFiles(const Tree& tree, const std::string& parent_dir, Tree* copy, std::string* error);

#endif  // TARN_BENCH_PURGE_BENCH_TREE_H_
