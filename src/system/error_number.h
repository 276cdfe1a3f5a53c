#pragma once
// The error numbers and their texts, written once: the enum and the message
// table's error texts are both made from this list, so that no error can be
// raised without a text to report it by.

#include <cstdint>

// X(name, number, text) for every error number that has a text, in ascending
// order of number: the message table's keys must ascend.
#define TALLIMER_ERROR_NUMBERS(X)                                      \
  X(kSyntaxError, 2, "Syntax error")                                   \
  X(kReturnWithoutGosub, 3, "RETURN without GOSUB")                    \
  X(kOutOfData, 4, "Out of DATA")                                      \
  X(kIllegalFunctionCall, 5, "Illegal function call")                  \
  X(kOverflow, 6, "Overflow")                                          \
  X(kOutOfMemory, 7, "Out of memory")                                  \
  X(kSubscriptOutOfRange, 9, "Subscript out of range")                 \
  X(kDuplicateDefinition, 10, "Duplicate definition")                  \
  X(kDivisionByZero, 11, "Division by zero")                           \
  X(kTypeMismatch, 13, "Type mismatch")                                \
  X(kOutOfStringSpace, 14, "Out of string space")                      \
  X(kStringFormulaTooComplex, 16, "String formula too complex")        \
  X(kNoResume, 19, "No RESUME")                                        \
  X(kResumeWithoutError, 20, "RESUME without error")                   \
  X(kDeviceTimeout, 24, "Device timeout")                              \
  X(kDeviceFault, 25, "Device fault")                                  \
  X(kOutOfPaper, 27, "Out of paper")                                   \
  X(kCaseElseExpected, 39, "CASE ELSE expected")                       \
  X(kVariableRequired, 40, "Variable required")                        \
  X(kFieldOverflow, 50, "FIELD overflow")                              \
  X(kInternalError, 51, "Internal error")                              \
  X(kBadFileNameOrNumber, 52, "Bad file name or number")               \
  X(kFileNotFound, 53, "File not found")                               \
  X(kBadFileMode, 54, "Bad file mode")                                 \
  X(kFileAlreadyOpen, 55, "File already open")                         \
  X(kFieldStatementActive, 56, "FIELD statement active")               \
  X(kDeviceIoError, 57, "Device I/O error")                            \
  X(kFileAlreadyExists, 58, "File already exists")                     \
  X(kBadRecordLength, 59, "Bad record length")                         \
  X(kDiskFull, 61, "Disk full")                                        \
  X(kInputPastEndOfFile, 62, "Input past end of file")                 \
  X(kBadRecordNumber, 63, "Bad record number")                         \
  X(kBadFileName, 64, "Bad file name")                                 \
  X(kTooManyFiles, 67, "Too many files")                               \
  X(kDeviceUnavailable, 68, "Device unavailable")                      \
  X(kCommunicationBufferOverflow, 69, "Communication-buffer overflow") \
  X(kPermissionDenied, 70, "Permission denied")                        \
  X(kDiskNotReady, 71, "Disk not ready")                               \
  X(kDiskMediaError, 72, "Disk-media error")                           \
  X(kAdvancedFeatureUnavailable, 73, "Advanced feature unavailable")   \
  X(kRenameAcrossDisks, 74, "Rename across disks")                     \
  X(kPathFileAccessError, 75, "Path/File access error")                \
  X(kPathNotFound, 76, "Path not found")

namespace tallimer {

// What a run ended with: the normal end, or an error number from 1 to 255.
enum class ErrorNumber : std::uint8_t {
  kNormalEnd = 0,
#define TALLIMER_ERROR_ENUMERATOR(name, number, text) name = number,
  TALLIMER_ERROR_NUMBERS(TALLIMER_ERROR_ENUMERATOR)
#undef TALLIMER_ERROR_ENUMERATOR
};

// The names are used unqualified, as in stopWithError(kOverflow); the type
// still converts to and from no integer.
using enum ErrorNumber;

}  // namespace tallimer
