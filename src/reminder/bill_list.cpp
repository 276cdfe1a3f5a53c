#include "reminder/bill_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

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

void check(CallPosition position, int errnoValue, FileOperation operation) {
  if (errnoValue != 0) stopWithError(errorForErrno(errnoValue, operation), position);
}

// NFS without its lock daemon, some FUSE file systems: no lock can be had
// there at all, which is no sign of another run.
bool cannotLockThere(int errnoValue) {
  return errnoValue == ENOLCK || errnoValue == EOPNOTSUPP || errnoValue == ENOSYS ||
         errnoValue == EINVAL;
}

// A new file can take the list's name only when it can carry all the list has.
// Its owner, group and mode are compared on the new file itself; what a new
// file never gets is checked here: a second name, an ACL or another attribute.
bool newFileCouldStandIn(const FileFacts& list) {
  return list.links == 1 && !list.extendedAttributes;
}

bool standsIn(const FileFacts& made, const FileFacts& list) {
  return made.owner == list.owner && made.group == list.group && made.mode == list.mode &&
         !made.extendedAttributes;
}

// The directory takes no new file (or not with the list's owner and group),
// though the list itself may be written.
bool refusesTheNewFile(int errnoValue) {
  return errnoValue == EACCES || errnoValue == EPERM || errnoValue == EROFS;
}

// A list that is a mount point of its own (a single-file bind mount, as a
// container volume is) cannot be renamed over.
bool refusesTheRename(int errnoValue) {
  return errnoValue == EBUSY || errnoValue == EXDEV;
}

}  // namespace

BillListFile::BillListFile(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {}

BillListFile::~BillListFile() {
  releaseList();
}

void BillListFile::loadBillList(BillTable& table) {
  const std::uint64_t size = openAndLock(site::kLoadOpen);
  // The data is read before its first field is taken apart, so a failed read
  // shows the position of the month's reading.
  loadedBytes_ = readWhole(*listHandle_, size, site::kLoadMonth);
  readBillTable(*loadedBytes_, table);
}

void BillListFile::saveBillList(const BillTable& table) {
  const std::string bytes = billListBytes(table);
  if (!listHandle_) lockForSave();
  openForSave();
  // When the file already holds exactly these bytes (a run with nothing due
  // in the same month), nothing is written, flushed or renamed: a quiet run
  // costs no disk write. The lock and the write check above still ran, so a
  // read-only list fails the same way whether or not anything changed.
  if (!(loadedBytes_ && *loadedBytes_ == bytes)) replaceWith(bytes);
  releaseList();
}

// Opens the list into listHandle_ and locks it; gives its size.
std::uint64_t BillListFile::openAndLock(CallPosition position) {
  // A save of another run may rename a new file over the one just opened;
  // the lock is only worth having on the file that bills.txt names.
  for (int attempt = 0;; ++attempt) {
    FileHandle handle = -1;
    check(position, files_.openForReading(path_, handle), FileOperation::kOpenForReading);
    listHandle_ = handle;
    const std::uint64_t size = describeList(position).size;
    const bool locked = lockList(position);
    bool same = false;
    check(position, files_.isSameFile(handle, path_, same), FileOperation::kOpenForReading);
    if (same) {
      if (locked) removeLeftovers();
      return size;
    }
    releaseList();
    if (attempt == 1) stopWithError(kPermissionDenied, position);
  }
}

// Gives whether the list is locked now. Only a lock held by another stops the
// run; where no lock can be had at all, the list is used without one, as mail
// readers do on such file systems.
bool BillListFile::lockList(CallPosition position) {
  const int error = files_.lockExclusive(*listHandle_);
  if (error == 0) return true;
  if (cannotLockThere(error)) return false;
  releaseList();
  stopWithError(errorForErrno(error, FileOperation::kLock), position);
}

// A FIFO, a device or a socket is no list: reading it could wait for ever or
// never end, and a save would put a regular file in its place. A directory is
// refused the same way.
FileFacts BillListFile::describeList(CallPosition position) {
  FileFacts facts;
  int error = files_.describeFile(*listHandle_, facts);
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
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxBytes)) + kBlockSize);
  std::array<char, kBlockSize> block;
  for (;;) {
    std::size_t count = 0;
    const int error = files_.readBlock(handle, block, count);
    if (error != 0) stopWithError(errorForErrno(error, FileOperation::kRead));
    if (count == 0) return bytes;
    bytes.append(block.data(), count);
    if (bytes.size() > kMaxBytes) stopWithError(kOutOfStringSpace);
  }
}

// Every save holds the lock, so a run that holds it knows that no save is
// under way: a temporary file beside the list is what a killed save left.
void BillListFile::removeLeftovers() {
  std::string target;
  if (files_.resolvePath(path_, target) == 0) files_.removeLeftoverTemporaries(target);
}

// A save without a load: the list that is there, if any, is taken as the load
// takes it, so that the save can put it back.
void BillListFile::lockForSave() {
  FileHandle handle = -1;
  const int error = files_.openForReading(path_, handle);
  if (error == ENOENT) return;  // a new list
  check(site::kSaveOpen, error, FileOperation::kOpenForWriting);
  listHandle_ = handle;
  const std::uint64_t size = describeList(site::kSaveOpen).size;
  if (lockList(site::kSaveOpen)) removeLeftovers();
  loadedBytes_ = readWhole(handle, size, site::kSaveOpen);
}

// The write check, before anything else of the save: a list that may not be
// written is refused though a rename would get past it.
void BillListFile::openForSave() {
  if (!listHandle_) return;  // a new list: its creation is the check
  FileHandle handle = -1;
  check(site::kSaveOpen, files_.openForWriting(path_, handle), FileOperation::kOpenForWriting);
  writeHandle_ = handle;
}

void BillListFile::replaceWith(const std::string& bytes) {
  if (!listHandle_) {
    replaceByRename(path_, bytes, std::nullopt);
    return;
  }
  std::string target;
  check(site::kSaveOpen, files_.resolvePath(path_, target), FileOperation::kOpenForWriting);
  FileFacts list;
  check(site::kSaveOpen, files_.describeFile(*listHandle_, list), FileOperation::kOpenForWriting);
  if (newFileCouldStandIn(list) && replaceByRename(target, bytes, list)) return;
  rewriteInPlace(bytes, list);
}

// The atomic save: the new list goes to a new file beside the old one, which
// then takes its name, so that a crash leaves the old list or the new one.
// Until the rename the list itself is untouched; any failure only costs the
// new file. Gives false, with the new file removed, when that file cannot
// take the place of `list` as it is: the list is then rewritten in place.
bool BillListFile::replaceByRename(const std::string& target, const std::string& bytes,
                                   const std::optional<FileFacts>& list) {
  FileHandle handle = -1;
  std::string temporary;
  int created = 0;
  {
    // The new file's random name may fail to come from the system's randomness, which throws.
    const ScopedPosition at(site::kSaveOpen);
    created = files_.createTemporary(target, list, handle, temporary);
  }
  if (list && refusesTheNewFile(created)) return false;
  check(site::kSaveOpen, created, FileOperation::kOpenForWriting);
  const auto discard = [&] {
    files_.closeFile(handle);
    files_.removeFile(temporary);
  };
  try {
    if (list && !newFileStandsIn(handle, *list)) {
      discard();
      return false;
    }
    writeBlocks(handle, bytes);
    check(site::kSaveClose, files_.syncFile(handle), FileOperation::kWrite);
  } catch (...) {
    discard();
    throw;
  }
  int error = files_.closeFile(handle);
  if (error == 0) error = files_.replaceFile(temporary, target);
  if (error != 0) {
    files_.removeFile(temporary);
    if (list && refusesTheRename(error)) return false;
    stopWithError(errorForErrno(error, FileOperation::kWrite), site::kSaveClose);
  }
  // The new list has the name: the save has happened. A directory that cannot
  // be flushed leaves it as durable as its file system allows, which is no
  // failure of the save and is not reported as one.
  files_.syncDirectoryOf(target);
  return true;
}

bool BillListFile::newFileStandsIn(FileHandle handle, const FileFacts& list) {
  FileFacts made;
  check(site::kSaveOpen, files_.describeFile(handle, made), FileOperation::kOpenForWriting);
  return standsIn(made, list);
}

void BillListFile::writeBlocks(FileHandle handle, const std::string& bytes) {
  // Full blocks go out while the entries are written; the rest at the close.
  std::string_view rest = bytes;
  std::uint64_t offset = 0;
  while (rest.size() >= kBlockSize) {
    check(site::kSaveEntry, files_.writeBlock(handle, offset, rest.substr(0, kBlockSize)),
          FileOperation::kWrite);
    rest.remove_prefix(kBlockSize);
    offset += kBlockSize;
  }
  if (!rest.empty()) {
    check(site::kSaveClose, files_.writeBlock(handle, offset, rest), FileOperation::kWrite);
  }
}

// The save in place, for a list that no new file can stand in for. The list
// keeps its inode, and with it its other names, owner, group, mode, ACL and
// attributes. A crash in the middle of the write leaves a mixture of the two
// lists, which the rename never does; a failed write puts the old list back.
void BillListFile::rewriteInPlace(const std::string& bytes, const FileFacts& list) {
  const FileHandle handle = *writeHandle_;
  FileFacts named;
  check(site::kSaveOpen, files_.describeFile(handle, named), FileOperation::kOpenForWriting);
  // Another program put a new file in the list's place while the answers were
  // given: writing the list over it would mix the two.
  if (named.device != list.device || named.inode != list.inode) {
    stopWithError(kPermissionDenied, site::kSaveOpen);
  }
  // One write over the old bytes; the file is cut to the new length only
  // once all of them are there.
  if (const int error = files_.writeBlock(handle, 0, bytes))
    putBackAndStop(site::kSaveEntry, error);
  if (const int error = files_.truncateFile(handle, bytes.size())) {
    putBackAndStop(site::kSaveClose, error);
  }
  if (const int error = files_.syncFile(handle)) putBackAndStop(site::kSaveClose, error);
}

// After a failed write in place the old bytes, which the load holds, go back
// and the file is cut to its old length: the list is as it was, as after any
// other failed save. (On a full copy-on-write file system even that can fail.)
void BillListFile::putBackAndStop(CallPosition position, int errnoValue) {
  const FileHandle handle = *writeHandle_;
  const std::string& old = *loadedBytes_;
  if (files_.writeBlock(handle, 0, old) == 0 && files_.truncateFile(handle, old.size()) == 0) {
    files_.syncFile(handle);
  }
  stopWithError(errorForErrno(errnoValue, FileOperation::kWrite), position);
}

void BillListFile::releaseList() {
  // The list for writing is flushed by then or left as it was; the list for
  // reading was only read through. Closing that one ends the lock.
  if (writeHandle_) files_.closeFile(*writeHandle_);
  writeHandle_.reset();
  if (listHandle_) files_.closeFile(*listHandle_);
  listHandle_.reset();
}

}  // namespace tallimer
