#pragma once
// The error numbers and their texts, written once: the enum and the message
// table's error texts are both made from this list, so that no error can be
// raised without a text to report it by.

#include <cstdint>

// Every error number that has a text, in ascending order of number (the message
// table's keys must ascend), each marked by what the program does with it:
//   RAISED(name, number, text): the program raises it; it is an ErrorNumber.
//   LISTED(name, number, text): only the message table holds it, to report the
//     number by its text; nothing here raises it, so it has no enumerator, and
//     code that raises it does not compile until its row is marked RAISED.
#define TALLIMER_ERROR_NUMBERS(RAISED, LISTED)                              \
  LISTED(kSyntaxError, 2, "Syntax error")                                   \
  LISTED(kReturnWithoutGosub, 3, "RETURN without GOSUB")                    \
  LISTED(kOutOfData, 4, "Out of DATA")                                      \
  RAISED(kIllegalFunctionCall, 5, "Illegal function call")                  \
  RAISED(kOverflow, 6, "Overflow")                                          \
  RAISED(kOutOfMemory, 7, "Out of memory")                                  \
  RAISED(kSubscriptOutOfRange, 9, "Subscript out of range")                 \
  LISTED(kDuplicateDefinition, 10, "Duplicate definition")                  \
  LISTED(kDivisionByZero, 11, "Division by zero")                           \
  RAISED(kTypeMismatch, 13, "Type mismatch")                                \
  RAISED(kOutOfStringSpace, 14, "Out of string space")                      \
  LISTED(kStringFormulaTooComplex, 16, "String formula too complex")        \
  LISTED(kNoResume, 19, "No RESUME")                                        \
  LISTED(kResumeWithoutError, 20, "RESUME without error")                   \
  LISTED(kDeviceTimeout, 24, "Device timeout")                              \
  LISTED(kDeviceFault, 25, "Device fault")                                  \
  LISTED(kOutOfPaper, 27, "Out of paper")                                   \
  LISTED(kCaseElseExpected, 39, "CASE ELSE expected")                       \
  LISTED(kVariableRequired, 40, "Variable required")                        \
  LISTED(kFieldOverflow, 50, "FIELD overflow")                              \
  RAISED(kInternalError, 51, "Internal error")                              \
  LISTED(kBadFileNameOrNumber, 52, "Bad file name or number")               \
  RAISED(kFileNotFound, 53, "File not found")                               \
  LISTED(kBadFileMode, 54, "Bad file mode")                                 \
  LISTED(kFileAlreadyOpen, 55, "File already open")                         \
  LISTED(kFieldStatementActive, 56, "FIELD statement active")               \
  RAISED(kDeviceIoError, 57, "Device I/O error")                            \
  LISTED(kFileAlreadyExists, 58, "File already exists")                     \
  LISTED(kBadRecordLength, 59, "Bad record length")                         \
  RAISED(kDiskFull, 61, "Disk full")                                        \
  RAISED(kInputPastEndOfFile, 62, "Input past end of file")                 \
  LISTED(kBadRecordNumber, 63, "Bad record number")                         \
  LISTED(kBadFileName, 64, "Bad file name")                                 \
  RAISED(kTooManyFiles, 67, "Too many files")                               \
  RAISED(kDeviceUnavailable, 68, "Device unavailable")                      \
  LISTED(kCommunicationBufferOverflow, 69, "Communication-buffer overflow") \
  RAISED(kPermissionDenied, 70, "Permission denied")                        \
  LISTED(kDiskNotReady, 71, "Disk not ready")                               \
  LISTED(kDiskMediaError, 72, "Disk-media error")                           \
  LISTED(kAdvancedFeatureUnavailable, 73, "Advanced feature unavailable")   \
  LISTED(kRenameAcrossDisks, 74, "Rename across disks")                     \
  RAISED(kPathFileAccessError, 75, "Path/File access error")                \
  RAISED(kPathNotFound, 76, "Path not found")

namespace tallimer {

// What a run ended with: the normal end, or an error number from 1 to 255; the
// named ones are those the program raises.
enum class ErrorNumber : std::uint8_t {
  kNormalEnd = 0,
#define TALLIMER_ERROR_ENUMERATOR(name, number, text) name = number,
#define TALLIMER_NO_ENUMERATOR(name, number, text)
  TALLIMER_ERROR_NUMBERS(TALLIMER_ERROR_ENUMERATOR, TALLIMER_NO_ENUMERATOR)
#undef TALLIMER_NO_ENUMERATOR
#undef TALLIMER_ERROR_ENUMERATOR
};

// The names are used unqualified, as in stopWithError(kOverflow); the type
// still converts to and from no integer.
using enum ErrorNumber;

}  // namespace tallimer
