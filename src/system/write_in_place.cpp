// PosixFileSystem, the write in place: the new bytes over the open list,
// which keeps its inode.

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "system/end_of_data.h"
#include "system/file_calls.h"
#include "system/file_system.h"

namespace tallimer {
namespace {

// Writes `count` end marks at `offset`.
int writeEndMarks(int fd, std::uint64_t offset, std::uint64_t count) {
  static constexpr std::array<char, kFileBlockSize> kMarks = [] {
    std::array<char, kFileBlockSize> marks{};
    marks.fill(kEndOfData);
    return marks;
  }();
  while (count > 0) {
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kMarks.size()));
    if (const int error = writeAll(fd, offset, std::string_view(kMarks.data(), part))) return error;
    offset += part;
    count -= part;
  }
  return 0;
}

// Writes `bytes` and one 1Ah after them from the file's start, in one write,
// continuing short writes.
int writeAllWithEndMark(int fd, std::string_view bytes) {
  static constexpr char kEndMark = kEndOfData;
  std::array<iovec, 2> parts = {
      iovec{const_cast<char*>(bytes.data()), bytes.size()},
      iovec{const_cast<char*>(&kEndMark), 1},
  };
  std::size_t first = 0;
  off_t offset = 0;
  while (first < parts.size()) {
    const ssize_t written = retryInterrupted(
        [&] { return pwritev(fd, &parts[first], static_cast<int>(parts.size() - first), offset); });
    if (written == -1) return errno;
    if (written == 0) return ENOSPC;
    offset += written;
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      const std::size_t taken = std::min(left, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
      parts[first].iov_len -= taken;
      left -= taken;
      if (parts[first].iov_len == 0) ++first;
    }
    while (first < parts.size() && parts[first].iov_len == 0) ++first;
  }
  return 0;
}

}  // namespace

// In an order that leaves, at a crash while the file lies within one block,
// the old bytes or the new, by the new length against the old:
// - as long: the bytes in one write, then fsync;
// - longer: 1Ah bytes after the old ones up to the new length, then
//   fdatasync, so that the file reads as the old list at its new length (cut
//   back to the old length when either fails); then the bytes in one write,
//   then fsync;
// - shorter: the bytes and one 1Ah in one write, then fdatasync; then the cut
//   after that 1Ah (none when it is the last byte already), which stays as the
//   last byte, then fsync. A cut clears the rest of its block, which may reach
//   the disk before the new length: the 1Ah keeps the old tail from being read
//   then.
// A failure may leave part of the new bytes over the old ones, at either
// length; the old bytes written again read as before.
WriteResult PosixFileSystem::writeInPlace(FileHandle handle, std::string_view bytes) {
  struct stat status;
  if (fstat(handle, &status) == -1) return {errno, WriteStep::kBlocks};
  const auto oldSize = static_cast<std::uint64_t>(status.st_size);
  const auto newSize = static_cast<std::uint64_t>(bytes.size());
  const auto flushData = [&] {
    return errnoOf(retryInterrupted([&] { return fdatasync(handle); }));
  };
  const auto cutAt = [&](std::uint64_t size) {
    return errnoOf(retryInterrupted([&] { return ftruncate(handle, static_cast<off_t>(size)); }));
  };
  if (newSize > oldSize) {
    // The new length reaches the disk before the new bytes do: with the old
    // length the new bytes would show the new list cut short.
    int error = writeEndMarks(handle, oldSize, newSize - oldSize);
    if (error == 0) error = flushData();
    if (error != 0) {
      cutAt(oldSize);
      return {error, WriteStep::kBlocks};
    }
  }
  if (newSize < oldSize) {
    // One write, so that a kill between the bytes and the mark cannot show the
    // old list's tail after the new one.
    if (const int error = writeAllWithEndMark(handle, bytes)) return {error, WriteStep::kBlocks};
    // ext4, xfs and btrfs write the block before the shorter length even without
    // this flush; another file system need not.
    int error = flushData();
    if (error == 0 && newSize + 1 < oldSize) error = cutAt(newSize + 1);
    if (error == 0) error = errnoOf(retryInterrupted([&] { return fsync(handle); }));
    return {error, WriteStep::kFinish};
  }
  if (const int error = writeAll(handle, 0, bytes)) return {error, WriteStep::kBlocks};
  return {errnoOf(retryInterrupted([&] { return fsync(handle); })), WriteStep::kFinish};
}

}  // namespace tallimer
