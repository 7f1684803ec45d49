/*
 * Writes a BbsTree value to disk: the directories first, then the configuration, network, user and
 * mail files, stopping at the first failure with the reason in the caller's error string. Each
 * user or mail record starts as a numbered byte pattern, over which the known fields are set. A
 * record's place in its file is its number, counted from 1, and mail refers to users by that
 * number. DemoTree builds such a value from the given date alone, without chance or clock, so the
 * same date gives the same tree.
 */
#include "tarn/tools/bbs_tree_writer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tarn/records/bbs_records.h"
#include "tarn/records/net_scramble.h"

using namespace tarn;

namespace fs = std::filesystem;

namespace {

template <int N>
void FillPattern(RecordBuffer<N>& record, int64_t number) {
  for (int i = 0; i < N; ++i) {
    // The remainder by 251 fits in a byte, and neighbouring records differ at each offset: record
    // 1 begins 14, 21, 28 and record 2 begins 27, 34, 41.
    record.Bytes[i] = static_cast<uint8_t>((i * 7 + number * 13 + 1) % 251);
  }
}

template <int N>
std::string Bytes(const RecordBuffer<N>& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), N);
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close(), which flushes, so an open, a write or a late flush that failed is
  // caught by this one test.
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

std::string UserRecordBytes(const TreeUser& user, int64_t number) {
  UserRecordBuffer record;
  // The pattern comes first; filled in later it would overwrite the fields.
  FillPattern(record, number);
  SetField(record, user_record::kHandle, user.Handle);
  SetField(record, user_record::kSecondName,
           user.Handle.empty() ? "" : "Real name of " + user.Handle);
  SetField(record, user_record::kSecurityLevel, user.Security);
  SetField(record, user_record::kLastCall, user.LastCall);
  return Bytes(record);
}

std::string MailRecordBytes(const TreeMail& mail, int64_t number) {
  MailRecordBuffer record;
  FillPattern(record, number);
  SetField(record, mail_record::kUserNumber, mail.UserNumber);
  SetField(record, mail_record::kDeleted, mail.Deleted);
  SetField(record, mail_record::kSubject, mail.Subject);
  return Bytes(record);
}

bool WriteBbsTree(const BbsTree& tree, const std::string& drive_root, std::string* error) {
  const fs::path root(drive_root);
  std::error_code ec;
  // The directories this makes, root first: whatever the umask, they are
  // laid out as a BBS's should be, writable by their owner alone, since a
  // run as root refuses any other. Directories that were there are left be.
  std::vector<fs::path> made;
  // Must run before create_directories, after which nothing would look missing. A link counts as
  // present even when its target is gone, since symlink_status does not follow it.
  const auto note_missing = [&](const fs::path& dir) {
    if (!fs::exists(fs::symlink_status(dir, ec))) made.push_back(dir);
  };
  note_missing(root);
  std::vector<std::string> dirs = {tree.MainHost, tree.DataHost, tree.MailHost};
  dirs.insert(dirs.end(), tree.MoreHostDirs.begin(), tree.MoreHostDirs.end());
  for (const std::string& dir : dirs) {
    fs::path below = root;
    // Notes each level, so Tarn/Net/Fido gives Tarn, Tarn/Net and Tarn/Net/Fido. A parent shared
    // by several entries is noted more than once, which does no harm, as taking the same bits away
    // twice changes nothing.
    for (const fs::path& part : fs::path(dir).relative_path()) note_missing(below /= part);
  }
  for (const std::string& dir : dirs) {
    fs::create_directories(root / dir, ec);
    // create_directories also returns false for a directory that was there already, so ec is what
    // tells a failure.
    if (ec) {
      *error = "cannot create " + (root / dir).string() + ": " + ec.message();
      return false;
    }
  }
  for (const fs::path& dir : made) {
    fs::permissions(dir, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    ec);
  }
  const fs::path main = root / tree.MainHost;
  const fs::path data = root / tree.DataHost;
  const fs::path mail = root / tree.MailHost;

  PathsRecordBuffer paths;
  // All nine slots are set, with an empty path where DosPaths is shorter; slots count from 1, so
  // DosPaths[2] goes to slot 3.
  for (size_t i = 0; i < 9; ++i) {
    SetField(paths, paths_record::Path(static_cast<int>(i) + 1),
             i < tree.DosPaths.size() ? tree.DosPaths[i] : "");
  }
  MainConfigRecordBuffer config;
  SetField(config, main_config_record::kSystemName, tree.SystemName);
  if (!WriteFile(main / "syspaths.cfg", Bytes(paths), error) ||
      !WriteFile(main / "main.cfg", Bytes(config), error)) {
    return false;
  }

  std::string users;
  for (size_t i = 0; i < tree.Users.size(); ++i) {
    users += UserRecordBytes(tree.Users[i], static_cast<int64_t>(i) + 1);
  }
  std::string mails;
  for (size_t i = 0; i < tree.Mail.size(); ++i) {
    mails += MailRecordBytes(tree.Mail[i], static_cast<int64_t>(i) + 1);
  }
  std::string net0;
  for (size_t i = 0; i < tree.Networks.size(); ++i) {
    const TreeNetwork& network = tree.Networks[i];
    net0 += ScrambledNetDefinition(network.Type, network.Name);
    // The definition goes into net.0 in any case, so a network without Config still takes up its
    // number: if the second has none, the third still gets net.3.
    if (!network.Config.empty() &&
        !WriteFile(data / ("net." + std::to_string(i + 1)), network.Config, error)) {
      return false;
    }
  }
  if (!tree.DefineNet.empty() && !WriteFile(data / "define.net", tree.DefineNet + "\r\n", error)) {
    return false;
  }
  return WriteFile(data / tree.UserFileName, users, error) &&
         WriteFile(mail / tree.MailFileName, mails, error) &&
         WriteFile(data / "net.0", net0, error);
}

std::string YymmddDaysAgo(int year, int month, int day, int days_ago) {
  using namespace std::chrono;
  const sys_days today = sys_days(std::chrono::year{year} / month / day);
  // Subtracting whole days takes care of month ends and leap years: one day before the first of
  // March in a leap year ends in 0229.
  const year_month_day then{today - days{days_ago}};
  // Each part is kept to two digits, so the six characters always fit.
  const unsigned yy = static_cast<unsigned>((static_cast<int>(then.year()) % 100 + 100) % 100);
  const unsigned mm = static_cast<unsigned>(then.month()) % 100;
  const unsigned dd = static_cast<unsigned>(then.day()) % 100;
  char text[7];
  std::snprintf(text, sizeof text, "%02u%02u%02u", yy, mm, dd);
  return text;
}

BbsTree DemoTree(int year, int month, int day) {
  static const char* const kFirst[] = {"Alice",   "Bob",   "Carol",  "Dave",   "Erin",
                                       "Frank",   "Grace", "Heidi",  "Ivan",   "Judy",
                                       "Mallory", "Niaj",  "Olivia", "Peggy",  "Rupert",
                                       "Sybil",   "Trent", "Victor", "Walter", "Yolanda"};
  static const char* const kLast[] = {"Archer", "Baker", "Cooper"};
  BbsTree tree;
  // Security levels: 5 new, 10 validated, 20 regular, 50 co-sysop, 255 sysop.
  static const int16_t kSecurity[] = {10, 5, 20, 10, 50, 10, 5, 20, 10, 255};
  // Days since the last call: recent, around a year, long gone, never, future.
  static const int kDaysAgo[] = {3, 40, 200, 364, 365, 366, 500, 800, 1200, 4000, -30, 90};
  for (int i = 0; i < 60; ++i) {
    TreeUser user;
    // 20 first names by 3 last names give 60 different handles: user 0 is Alice Archer, 20 is
    // Alice Baker.
    user.Handle = std::string(kFirst[i % 20]) + " " + kLast[i / 20];
    user.Security = kSecurity[i % 10];
    if (i % 17 == 16) {
      user.LastCall = "      ";  // never called
    } else {
      user.LastCall = YymmddDaysAgo(year, month, day, kDaysAgo[(i * 7) % 12]);
    }
    if (i == 33) user.Handle = "J\x94rg M\x81ller";  // code page 437 umlauts
    // The handle and last call stay set; only the level marks the slot.
    if (i == 41) user.Security = 0;                  // an empty slot
    tree.Users.push_back(user);
  }
  for (int j = 0; j < 150; ++j) {
    TreeMail mail;
    // 61 is prime, so the first 61 messages go to 0 to 60 once each, and 150 messages give every
    // number two or three.
    mail.UserNumber = (j * 11) % 61;  // 0 is mail of no user
    mail.Deleted = j % 9 == 0 ? 1 : 0;
    mail.Subject = "Message " + std::to_string(j + 1);
    tree.Mail.push_back(mail);
  }
  tree.Networks = {
      {4, "FidoNet",
       "systemid=2:250/1\r\nnetdir=C:\\TARN\\NET\\FIDO\r\nfrontend=Standalone\r\n"
       "archive=ZIP\r\nunarchive=ZIP\r\n"},
      {2, "LocalNet", ""},
      {4, "OtherNet", "systemid=99:1/1\r\n"},
  };
  tree.MoreHostDirs = {"Tarn/Net/Fido"};  // C:\TARN\NET\FIDO, the netmail of network 1
  return tree;
}
