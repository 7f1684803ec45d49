// Lays out a BBS tree in the DOS layout, for the demo and the tests: the main
// directory with main.cfg and syspaths.cfg, the data directory with the user
// file and the network files, the mail directory with email.dat. The host
// directories differ in letter case from the DOS paths in syspaths.cfg, as
// they do on a disk that DOS programs created and Linux tools touched since.
#ifndef TARN_TOOLS_BBS_TREE_WRITER_H_
#define TARN_TOOLS_BBS_TREE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

struct TreeUser {
  std::string Handle;
  int16_t Security = 10;
  std::string LastCall = "      ";  // "YYMMDD"
};

struct TreeMail {
  int32_t UserNumber = 0;
  int16_t Deleted = 0;
  std::string Subject;
};

struct TreeNetwork {
  int16_t Type = 0;
  std::string Name;
  std::string Config;  // contents of net.N; empty: no net.N
};

struct BbsTree {
  std::string SystemName = "Demo BBS";
  // The DOS paths; index 0 is `MainDirectory`, 2 `DataDirectory`, 7 `MailDirectory`.
  std::vector<std::string> DosPaths = {"C:\\TARN",        "C:\\TARN\\TEXT",  "C:\\TARN\\DATA\\",
                                       "C:\\TARN\\NET",   "C:\\TARN\\FILES", "C:\\TARN\\CONTROL",
                                       "C:\\TARN\\DOORS", "C:\\TARN\\MAIL",  ""};
  // Host directories under the drive root, in their own letter case.
  std::string MainHost = "Tarn";
  std::string DataHost = "Tarn/Data";
  std::string MailHost = "Tarn/mail";
  // Further host directories to make, such as a Fido network's netmail folder.
  std::vector<std::string> MoreHostDirs;
  std::string UserFileName = "USERFILE.DAT";
  std::string MailFileName = "email.dat";
  std::vector<TreeUser> Users;
  std::vector<TreeMail> Mail;
  std::vector<TreeNetwork> Networks;
  std::string DefineNet;  // first line of define.net; empty: no define.net
};

// The record bytes. Every byte that the layout does not name is filled with a
// pattern that depends on the record number, so a test can tell that bytes
// were carried through unchanged.
std::string UserRecordBytes(const TreeUser& user, int64_t number);
std::string MailRecordBytes(const TreeMail& mail, int64_t number);

// Writes the tree under `drive_root` (the host directory of drive C:).
// Returns false with `error` set when a file cannot be written.
bool WriteBbsTree(const BbsTree& tree, const std::string& drive_root, std::string* error);

// "YYMMDD" of the day `days_ago` days before `today` (negative: in the future).
std::string YymmddDaysAgo(int year, int month, int day, int days_ago);

// A tree of 60 users with varied security levels and last calls, mail for
// many of them and a few networks, for the demo. Network 1 is a Fido network
// that the Fido procedures load as it stands (2:250/1, front end Standalone,
// ZIP both ways), with its netmail folder C:\TARN\NET\FIDO made.
BbsTree DemoTree(int year, int month, int day);

#endif  // TARN_TOOLS_BBS_TREE_WRITER_H_
