#include "purge/backup.h"

#include <filesystem>
#include <system_error>

#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "purge/user_file.h"

namespace fs = std::filesystem;

namespace {

std::string BackupName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("\\/");
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? name.substr(0, dot) : name) + ".bak";
}

platform::FileError ErrorKind(const std::error_code& ec) {
  if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large) {
    return platform::FileError::kDiskFull;
  }
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system) {
    return platform::FileError::kPermissionDenied;
  }
  return platform::FileError::kDeviceError;
}

}  // namespace

void BackUpFile(const std::string& name) {
  const platform::ResolvedName source = platform::ResolveDosName(name);
  if (source.status != platform::NameStatus::kFound) return;
  const std::string backup_name = BackupName(name);
  const platform::ResolvedName backup = platform::ResolveDosName(backup_name);
  if (backup.status == platform::NameStatus::kPathNotFound ||
      backup.status == platform::NameStatus::kDriveNotMapped) {
    platform::RaiseFileError(platform::FileError::kPathNotFound, backup_name);
  }
  // Copy to a temporary name first: a failed copy must not have destroyed
  // the older backup.
  const std::string partial = backup.host_path + ".partial";
  std::error_code ec;
  fs::copy_file(source.host_path, partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(partial, backup.host_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    platform::RaiseFileError(ErrorKind(ec), backup_name);
  }
}

bool BackUpBeforeFirstChange() {
  if (!Purge.Settings.BackUp || Purge.BackupMade) return false;
  BackUpFile(UserFileName());
  BackUpFile(MailFileName());
  Purge.BackupMade = true;
  return true;
}

std::string BackupNotice() {
  return "Backup: " + BackupName(UserFileName()) + " and " + BackupName(MailFileName()) +
         " written before the first removal";
}
