/*
 * Turns the errno of a failed host call into a FileError, and a FileError into the words for the
 * error line. Both functions are plain switches without state; RaiseFileError puts the words
 * before the file's name.
 */
#include "tarn/platform/file_error_kinds.h"

#include <cerrno>

namespace tarn {

namespace platform {

// Any errno not listed, such as EIO, becomes kDeviceError. ENOENT gives kFileNotFound even when a
// directory on the way is missing, since errno does not tell the two apart.
FileError ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return FileError::kFileNotFound;
    case ENOTDIR:
      return FileError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EBADF:  // writing a file opened read only, or reading one opened write only
    case EROFS:
    case ETXTBSY:
      return FileError::kPermissionDenied;
    case ELOOP:  // O_NOFOLLOW met a link
      return FileError::kSymbolicLink;
    case EISDIR:
      return FileError::kIsDirectory;
    case ENXIO:  // an open of a FIFO without a reader, of a socket, of a missing device
      return FileError::kNotRegularFile;
    // A used-up quota counts as a full disk.
    case ENOSPC:
    case EDQUOT:
      return FileError::kDiskFull;
    case EFBIG:
      return FileError::kFileTooLarge;
    default:
      return FileError::kDeviceError;
  }
}

// Returns string literals, so the pointer stays valid and is never null. Without a default label,
// compilers can warn when a new kind has no text.
const char* FileErrorText(FileError error) {
  switch (error) {
    case FileError::kFileNotFound:
      return "File not found";
    case FileError::kPathNotFound:
      return "Path not found";
    case FileError::kPermissionDenied:
      return "Permission denied";
    case FileError::kDiskFull:
      return "Disk full";
    case FileError::kFileTooLarge:
      return "File too large";
    case FileError::kNotRegularFile:
      return "Not a regular file";
    case FileError::kBadRecordLength:
      return "Bad record length";
    case FileError::kBadRecordNumber:
      return "Bad record number";
    case FileError::kBadFileNumber:
      return "Bad file number";
    case FileError::kFileAlreadyOpen:
      return "File already open";
    case FileError::kInputPastEnd:
      return "Input past end of file";
    case FileError::kDriveNotMapped:
      return "Drive not mapped";
    case FileError::kBadFileMode:
      return "Bad file mode";
    case FileError::kSymbolicLink:
      return "File is a symbolic link";
    case FileError::kIsDirectory:
      return "Is a directory";
    case FileError::kCutShort:
      return "File cut short";
    // Shares the final return with any value outside the enumeration.
    case FileError::kDeviceError:
      break;
  }
  return "Device I/O error";
}

}  // namespace platform

}  // namespace tarn
