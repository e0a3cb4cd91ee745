#include "failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text_number.h"

std::string errorKindText(int number) {
  switch (number) {
    case kErrIllegalFunctionCall: return "illegal function call";
    case kErrOverflow: return "overflow";
    case kErrOutOfMemory: return "out of memory";
    case kErrDivisionByZero: return "division by zero";
    case kErrFileNotFound: return "file not found";
    case kErrFileAlreadyExists: return "file already exists";
    case kErrDiskFull: return "disk full";
    case kErrInputPastEnd: return "input past end";
    case kErrPathFileAccess: return "path/file access error";
    case kErrPathNotFound: return "path not found";
    default: return "unprintable error";
  }
}

int errorNumberFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return kErrFileNotFound;
    case EEXIST: return kErrFileAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case ENOTDIR: return kErrPathNotFound;
    case ENOMEM: return kErrOutOfMemory;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ELOOP: return kErrPathFileAccess;
    // Whatever else the system refuses is an access error as well.
    default: return kErrPathFileAccess;
  }
}

void throwErrno(const std::string& place) { throw RunError{errorNumberFromErrno(errno), place}; }

std::string errorReportText(const RunError& error) {
  std::string text = "Error" + numberToText(error.number);
  if (!error.place.empty()) text += " " + error.place;
  return text + ": " + errorKindText(error.number);
}

bool errorReportAlsoOnStandardError(int outFd, int errFd) {
  if (::isatty(outFd) == 1) return false;
  struct stat err {};
  if (::fstat(errFd, &err) != 0) return false;
  struct stat out {};
  if (::fstat(outFd, &out) != 0) return true;  // no screen to read it on
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}
