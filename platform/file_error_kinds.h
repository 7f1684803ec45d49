// The kinds of file failure, and the words a sysop sees for each. They stand
// apart from the raising of a file error (file_errors.h), which ends the
// program, so that the program's end can name a failure in the same words.
#ifndef TARN_PLATFORM_FILE_ERROR_KINDS_H_
#define TARN_PLATFORM_FILE_ERROR_KINDS_H_

namespace tarn {

namespace platform {

enum class FileError {
  kFileNotFound,
  kPathNotFound,
  kPermissionDenied,
  kDiskFull,
  kFileTooLarge,    // past the file-size limit (ulimit -f), not a full disk
  kNotRegularFile,  // a FIFO, socket or device stands where a file should be
  kBadRecordLength,
  kBadRecordNumber,
  kBadFileNumber,
  kFileAlreadyOpen,
  kInputPastEnd,
  kDriveNotMapped,
  kBadFileMode,   // an operation the file's mode does not allow (ReadLine on output, ...)
  kSymbolicLink,  // a link stands where a file must be created, emptied or written anew
  kIsDirectory,   // a directory stands where a file should be
  kCutShort,      // another program shortened the file under a write into it
  kDeviceError,   // any other failure of the host system
};

// "Path not found", "Disk full", ...: the words a sysop sees.
const char* FileErrorText(FileError error);
// The failure an errno of a host call stands for.
FileError ErrorOfErrno(int error);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_FILE_ERROR_KINDS_H_
