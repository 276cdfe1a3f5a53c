#include "reminder/bill_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "reminder/bill_reader.h"
#include "reminder/bill_writer.h"
#include "reminder/call_sites.h"
#include "system/errno_map.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace tallimer {
namespace {

// The list is read and written in blocks of this size.
constexpr std::size_t kBlockSize = 512;

[[noreturn]] void stopAt(CallPosition position, int error) {
  atPosition(position, [error] { stopWithError(error); });
  std::abort();  // not reached: stopWithError never returns
}

void check(CallPosition position, int errnoValue, FileOperation operation) {
  if (errnoValue != 0) stopAt(position, errorForErrno(errnoValue, operation));
}

}  // namespace

BillListFile::BillListFile(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

BillListFile::~BillListFile() {
  releaseList();
}

void BillListFile::loadBillList(BillTable& table) {
  std::uint64_t size = 0;
  listHandle_ = openAndLock(size);
  // The data is read before its first field is taken apart, so a failed read
  // shows the position of the month's reading.
  std::string bytes = atPosition(site::kLoadMonth, [&] { return readWhole(*listHandle_, size); });
  readBillTable(bytes, table);
  // Bytes after a 1Ah were never read, so they cannot stand for the file.
  if (bytes.find('\x1A') == std::string::npos) loadedBytes_ = std::move(bytes);
}

void BillListFile::saveBillList(const BillTable& table) {
  const std::string bytes = billListBytes(table);
  lockForSave();
  checkMayWrite();
  // When the file already holds exactly these bytes (a run with nothing due
  // in the same month), nothing is written, flushed or renamed: a quiet run
  // costs no disk write. The lock and the write check above still ran, so a
  // read-only list fails the same way whether or not anything changed.
  if (!(loadedBytes_ && *loadedBytes_ == bytes)) replaceWith(bytes);
  releaseList();
}

FileHandle BillListFile::openAndLock(std::uint64_t& size) {
  // A save of another run may rename a new file over the one just opened;
  // the lock is only worth having on the file that bills.txt names.
  for (int attempt = 0;; ++attempt) {
    FileHandle handle = -1;
    check(site::kLoadOpen, files_.openForReading(path_, handle), FileOperation::kOpenForReading);
    size = describeList(handle, site::kLoadOpen).size;
    bool same = false;
    int error = files_.lockExclusive(handle);
    const FileOperation failedOperation =
        error != 0 ? FileOperation::kLock : FileOperation::kOpenForReading;
    if (error == 0) error = files_.isSameFile(handle, path_, same);
    if (error == 0 && same) return handle;
    files_.closeFile(handle);
    if (error != 0) stopAt(site::kLoadOpen, errorForErrno(error, failedOperation));
    if (attempt == 1) stopAt(site::kLoadOpen, kPermissionDenied);
  }
}

std::string BillListFile::readWhole(FileHandle handle, std::uint64_t size) {
  std::string bytes;
  // A sparse or growing file may hold more than its size says; the cap still holds.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxBytes)) + kBlockSize);
  std::array<char, kBlockSize> block;
  for (;;) {
    std::size_t count = 0;
    const int error = files_.readBlock(handle, block, count);
    if (error != 0) stopWithError(errorForErrno(error, FileOperation::kRead));
    if (count == 0) return bytes;
    const std::string_view got(block.data(), count);
    bytes += got;
    if (got.find('\x1A') != std::string_view::npos) return bytes;
    if (bytes.size() > kMaxBytes) stopWithError(kOutOfStringSpace);
  }
}

void BillListFile::lockForSave() {
  if (listHandle_) return;
  // A save without a load: lock the list that is there, if any.
  FileHandle handle = -1;
  const int error = files_.openForReading(path_, handle);
  if (error == ENOENT) return;
  check(site::kSaveOpen, error, FileOperation::kOpenForWriting);
  listHandle_ = handle;
  describeList(handle, site::kSaveOpen);
  check(site::kSaveOpen, files_.lockExclusive(handle), FileOperation::kLock);
}

// A FIFO, a device or a socket is no list: reading it could wait for ever or
// never end, and a save would put a regular file in its place. A directory is
// refused the same way.
FileFacts BillListFile::describeList(FileHandle handle, CallPosition position) {
  FileFacts facts;
  int error = files_.describeFile(handle, facts);
  if (error == 0 && !facts.regular) error = EACCES;
  if (error != 0) {
    files_.closeFile(handle);
    if (listHandle_ == handle) listHandle_.reset();
    stopAt(position, errorForErrno(error, FileOperation::kOpenForReading));
  }
  return facts;
}

void BillListFile::checkMayWrite() {
  if (!listHandle_) return;  // a new list: the creation below is the check
  check(site::kSaveOpen, files_.checkWritable(path_), FileOperation::kOpenForWriting);
}

void BillListFile::replaceWith(const std::string& bytes) {
  std::string target = path_;
  if (listHandle_) {
    check(site::kSaveOpen, files_.resolvePath(path_, target), FileOperation::kOpenForWriting);
    // Only a run holding the lock may clear what a killed save left behind.
    files_.removeLeftoverTemporaries(target);
  }
  FileHandle handle = -1;
  std::string temporary;
  check(site::kSaveOpen, files_.createTemporary(target, listHandle_, handle, temporary),
        FileOperation::kOpenForWriting);
  // Until the rename, the list itself is untouched; any failure only costs the new file.
  try {
    writeBlocks(handle, bytes);
    check(site::kSaveClose, files_.syncFile(handle), FileOperation::kWrite);
  } catch (...) {
    files_.closeFile(handle);
    files_.removeFile(temporary);
    throw;
  }
  int error = files_.closeFile(handle);
  if (error == 0) error = files_.replaceFile(temporary, target);
  if (error != 0) {
    files_.removeFile(temporary);
    stopAt(site::kSaveClose, errorForErrno(error, FileOperation::kWrite));
  }
  check(site::kSaveClose, files_.syncDirectoryOf(target), FileOperation::kWrite);
}

void BillListFile::writeBlocks(FileHandle handle, const std::string& bytes) {
  // Full blocks go out while the entries are written; the rest at the close.
  std::string_view rest = bytes;
  while (rest.size() >= kBlockSize) {
    check(site::kSaveEntry, files_.writeBlock(handle, rest.substr(0, kBlockSize)),
          FileOperation::kWrite);
    rest.remove_prefix(kBlockSize);
  }
  if (!rest.empty())
    check(site::kSaveClose, files_.writeBlock(handle, rest), FileOperation::kWrite);
}

void BillListFile::releaseList() {
  if (!listHandle_) return;
  // Only read through, so its close cannot lose data; it ends the lock.
  files_.closeFile(*listHandle_);
  listHandle_.reset();
}

}  // namespace tallimer
