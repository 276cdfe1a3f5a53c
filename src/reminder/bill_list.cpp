#include "reminder/bill_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "reminder/bill_reader.h"
#include "reminder/bill_writer.h"
#include "reminder/call_sites.h"
#include "reminder/errno_map.h"
#include "system/end_of_data.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace tallimer {
namespace {

void check(CallPosition position, int errnoValue, FileOperation operation) {
  if (errnoValue != 0) stopWithError(errorForErrno(errnoValue, operation), position);
}

// A new file can take the list's name only when it can carry all the list has.
// Its owner, group and mode are compared on the new file itself, by the file
// seam; what a new file never gets is checked here: a second name, an ACL or
// another attribute.
bool newFileCouldStandIn(const FileFacts& list) {
  return list.links == 1 && !list.extendedAttributes;
}

// The directory takes no new file, or none that can be all the list was,
// though the list itself may be written.
bool refusesTheNewFile(int errnoValue) {
  return errnoValue == EACCES || errnoValue == EPERM || errnoValue == EROFS;
}

// A list that is a mount point of its own (a single-file bind mount, as a
// container volume is) cannot be renamed over.
bool refusesTheRename(int errnoValue) {
  return errnoValue == EBUSY || errnoValue == EXDEV;
}

// No room for the new file: the list's own blocks may still hold a list that
// does not grow.
bool noRoom(int errnoValue) {
  return errnoValue == ENOSPC || errnoValue == EDQUOT;
}

// A refusal after which the list is written in place instead: the directory
// takes no new file that can stand in for the list, there is no room for the
// new file, or the list cannot be renamed over.
bool sendsTheSaveInPlace(const WriteResult& result) {
  switch (result.step) {
    case WriteStep::kCreate:
      return refusesTheNewFile(result.errnoValue) || noRoom(result.errnoValue);
    case WriteStep::kBlocks:
    case WriteStep::kFinish:
      return noRoom(result.errnoValue);
    case WriteStep::kRename:
      return refusesTheRename(result.errnoValue);
    case WriteStep::kCheck:
      break;
  }
  return false;
}

// The list is no longer what the load read: its name leads to another file
// (a link re-pointed, a file put in its place), another program has changed
// it, or it has gone. Writing would destroy the other file or the change, or
// make the list again; the user runs the program again instead.
[[noreturn]] void stopAsNotTheLoadedList(int verdict) {
  if (verdict == ENOENT) stopWithError(kPathNotFound, site::kSaveOpen);
  if (verdict == kNotTheOriginal) stopWithError(kPermissionDenied, site::kSaveOpen);
  stopWithError(errorForErrno(verdict, FileOperation::kRead), site::kSaveOpen);
}

// Where a refused step of the save's write shows: the new file is made at the
// save's opening, its full blocks go out as the entries are written, and the
// rest, the flush and the rename come at its close.
CallPosition positionOf(WriteStep step) {
  switch (step) {
    case WriteStep::kCreate:
    case WriteStep::kCheck:
      return site::kSaveOpen;
    case WriteStep::kBlocks:
      return site::kSaveEntry;
    case WriteStep::kFinish:
    case WriteStep::kRename:
      break;
  }
  return site::kSaveClose;
}

bool holdsAlready(std::string_view loaded, std::string_view bytes) {
  if (loaded.size() == bytes.size() + 1 && loaded.back() == kEndOfData) loaded.remove_suffix(1);
  return loaded == bytes;
}

}  // namespace

BillListFile::BillListFile(FileSystem& files, BillTable& table, std::string path)
    : BillListFile(files, std::move(path)) {
  loadBillList(table);
}

BillListFile::BillListFile(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

BillListFile::~BillListFile() {
  releaseList();
  // The run ends: another may take the list it saved.
  if (savedListHandle_) files_.close(*savedListHandle_);
}

void BillListFile::loadBillList(BillTable& table) {
  const std::uint64_t size = openAndLock(site::kLoadOpen);
  // The data is read before its first field is taken apart, so a failed read
  // shows the position of the month's reading.
  loadedBytes_ = readWhole(*listHandle_, size, site::kLoadMonth);
  readBillTable(loadedBytes_, table);
}

void BillListFile::saveBillList(const BillTable& table) {
  const std::string bytes = billListBytes(table);
  // A list that may not be written is refused though a rename would get past
  // it, and whether or not anything changed.
  if (writeRefusal_ != 0) {
    stopWithError(errorForErrno(writeRefusal_, FileOperation::kOpenForWriting), site::kSaveOpen);
  }
  checkStillWritable();
  // When the file already holds exactly these bytes (a run with nothing due
  // in the same month), nothing more is checked, nor written, flushed or renamed: a
  // quiet run costs no disk write. So too when they are followed by the one
  // 1Ah that a save in place which shortened the list left.
  if (!holdsAlready(loadedBytes_, bytes)) replaceWith(bytes);
  releaseList();
}

// The load found the list writable, but its mode or owner may have changed
// since, during a question; the handle held since then would still write. The
// permission as it stands now is asked by opening the list for writing again,
// and a refusal is a read-only list's.
void BillListFile::checkStillWritable() {
  FileHandle writable = -1;
  const int refusal = files_.reopenForWriting(*listHandle_, path_, writable);
  if (refusal == kNotTheOriginal) stopAsNotTheLoadedList(refusal);
  if (refusal != 0) {
    stopWithError(errorForErrno(refusal, FileOperation::kOpenForWriting), site::kSaveOpen);
  }
  files_.close(writable);
}

// Opens the list into listHandle_ and locks it; gives its size.
std::uint64_t BillListFile::openAndLock(CallPosition position) {
  const ScopedPosition at(position);
  // A save of another run may rename a new file over the one just opened;
  // the lock is only worth having on the file that bills.txt names.
  for (int attempt = 0;; ++attempt) {
    FileHandle handle = -1;
    check(position, files_.open(path_, handle), FileOperation::kOpenForReading);
    listHandle_ = handle;
    const std::uint64_t size = describeList(position).size;
    bool same = openForWritingToo();
    const bool locked = same && lockList(position);
    if (same) {
      // The file a save replaces is the one that the name leads to now.
      const int error = files_.resolve(path_, target_);
      same = error == 0;
      if (error != ENOENT) check(position, error, FileOperation::kOpenForReading);
      if (same) {
        check(position, files_.isSameFile(*listHandle_, target_, same),
              FileOperation::kOpenForReading);
      }
    }
    if (same) {
      // Every save holds the exclusive lock, so a run that holds it knows that
      // no save is under way: a new file beside the list is what a killed save left.
      if (locked && writeRefusal_ == 0) files_.removeLeftovers(target_);
      return size;
    }
    releaseList();
    if (attempt == 1) stopWithError(kPermissionDenied, position);
  }
}

// The list, a regular file, open for writing too where the user may write it,
// in place of the handle for reading; its refusal is kept for the save. Gives
// false when the name already led to another file.
bool BillListFile::openForWritingToo() {
  FileHandle writable = -1;
  writeRefusal_ = files_.reopenForWriting(*listHandle_, path_, writable);
  if (writeRefusal_ == kNotTheOriginal) return false;
  // The handle for reading was only described; it is gone even if its close fails.
  if (writeRefusal_ == 0) files_.close(*std::exchange(listHandle_, writable));
  return true;
}

// Gives whether the list is locked now: exclusively when it may be written,
// shared when it may only be read. Only a lock held by another, or a fault of
// the device, stops the run; where no lock can be had, the list is used
// without one, as mail readers do on such file systems.
bool BillListFile::lockList(CallPosition position) {
  const LockMode mode = writeRefusal_ == 0 ? LockMode::kExclusive : LockMode::kShared;
  const int error = files_.lock(*listHandle_, mode);
  if (error == 0) return true;
  if (lockRefusalOf(error) == LockRefusal::kNoLocksHere) return false;
  releaseList();
  // The lock is part of the load's opening of the list.
  stopWithError(errorForErrno(error, FileOperation::kOpenForReading), position);
}

// A FIFO, a device or a socket is no list: reading it could wait for ever or
// never end, and a save would put a regular file in its place. A directory is
// refused the same way.
FileFacts BillListFile::describeList(CallPosition position) {
  FileFacts facts;
  int error = files_.describe(*listHandle_, facts);
  if (error == 0 && !facts.regular) error = EACCES;
  if (error != 0) {
    releaseList();
    stopWithError(errorForErrno(error, FileOperation::kOpenForReading), position);
  }
  return facts;
}

// The whole file, also what lies after a 1Ah (which the reader never takes):
// a save in place that fails puts these bytes back.
std::string BillListFile::readWhole(FileHandle handle, std::uint64_t size, CallPosition position) {
  const ScopedPosition at(position);
  std::string bytes;
  // A sparse or growing file may hold more than its size says; the cap still holds.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxBytes)) +
                kFileBlockSize);
  check(position, files_.readWhole(handle, kMaxBytes, bytes), FileOperation::kRead);
  if (bytes.size() > kMaxBytes) stopWithError(kOutOfStringSpace);
  return bytes;
}

void BillListFile::replaceWith(const std::string& bytes) {
  FileFacts list;
  check(site::kSaveOpen, files_.describe(*listHandle_, list), FileOperation::kOpenForWriting);
  if (newFileCouldStandIn(list) && replaceByRename(bytes, list)) return;
  rewriteInPlace(bytes);
}

// The list as the load found it, for the checks before anything is written.
Original BillListFile::original() const {
  return Original{*listHandle_, path_, loadedBytes_};
}

// The atomic save: a crash leaves the old list or the new one, and any failure
// only costs the new file. Gives false when no new file can take the place of
// `list` as it is: the list is then rewritten in place.
bool BillListFile::replaceByRename(const std::string& bytes, const FileFacts& list) {
  WriteResult result;
  FileHandle replacement = -1;
  {
    // The new file's random name may fail to come from the system's randomness, which throws.
    const ScopedPosition at(site::kSaveOpen);
    result = files_.replaceByRename(bytes, list, original(), replacement);
  }
  if (result.errnoValue == 0) {
    savedListHandle_ = replacement;
    return true;
  }
  if (result.step == WriteStep::kCheck) stopAsNotTheLoadedList(result.errnoValue);
  if (sendsTheSaveInPlace(result)) return false;
  const FileOperation operation =
      result.step == WriteStep::kCreate ? FileOperation::kOpenForWriting : FileOperation::kWrite;
  stopWithError(errorForErrno(result.errnoValue, operation), positionOf(result.step));
}

// The save in place, for a list that no new file can stand in for or that
// has no room for one. The list keeps its inode, and with it its other names,
// owner, group, mode, ACL and attributes. It is written through the handle
// that the load read, and only while its name still leads to that file and
// the file holds what the load read. A crash in the middle of the one write
// can leave a mixture of the two lists, which the rename never does; a failed
// write puts the old list back.
void BillListFile::rewriteInPlace(const std::string& bytes) {
  if (const int verdict = files_.checkOriginal(original())) stopAsNotTheLoadedList(verdict);
  const WriteResult result = files_.writeInPlace(*listHandle_, bytes);
  if (result.errnoValue != 0) putBackAndStop(result);
}

// After a failed write in place the old bytes, which the load holds, go back
// and the file is cut to its old length: the list is as it was, as after any
// other failed save. (On a full copy-on-write file system even that can fail.)
void BillListFile::putBackAndStop(const WriteResult& failure) {
  files_.writeInPlace(*listHandle_, loadedBytes_);
  stopWithError(errorForErrno(failure.errnoValue, FileOperation::kWrite), positionOf(failure.step));
}

void BillListFile::releaseList() {
  // The list is flushed by then or left as it was. Closing it ends the lock.
  if (listHandle_) files_.close(*listHandle_);
  listHandle_.reset();
}

}  // namespace tallimer
