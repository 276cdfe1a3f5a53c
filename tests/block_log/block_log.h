#pragma once
// A block log as the kernel's log-writes target records it on its log device,
// and the crash states it holds.
//
// Layout (little-endian): sector 0 holds the super block (magic, version,
// entry count, sector size). From the second sector on, each entry is one
// sector of header (device sector, sector count, flags, data length), a mark's
// text in the rest of that sector, then the written data, sector count times
// the sector size; a discard carries no data. The sector size is the logged
// device's logical block size, and every sector number and count is in it.
//
// The target logs a write once it is known to be on the disk: writes before a
// flush in the order they completed, then the flush; a FUA write as it
// completes. So a prefix of the log that ends at a FLUSH or FUA entry is a
// state the disk could have been in at a crash.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace blocklog {

inline constexpr std::uint64_t kMagic = 0x6a736677736872ULL;
inline constexpr std::uint64_t kVersion = 1;
inline constexpr std::uint64_t kFlush = 1 << 0;
inline constexpr std::uint64_t kFua = 1 << 1;
inline constexpr std::uint64_t kDiscard = 1 << 2;
inline constexpr std::uint64_t kMark = 1 << 3;
inline constexpr std::uint64_t kMetadata = 1 << 4;
// The mark that the target writes when it is taken down: the log is complete.
inline constexpr std::string_view kEndMark = "dm-log-writes-end";

struct Entry {
  std::uint64_t sector = 0;   // first sector written or discarded, in the log's sector size
  std::uint64_t sectors = 0;  // how many
  std::uint64_t flags = 0;
  std::uint64_t dataOffset = 0;  // where its data starts in the log, in bytes
  std::string mark;              // a mark's text

  bool isMark() const { return (flags & kMark) != 0; }
  bool isDiscard() const { return (flags & kDiscard) != 0; }
  bool endsState() const { return (flags & (kFlush | kFua)) != 0 && !isMark(); }
  bool changesDisk() const { return !isMark() && sectors > 0; }
};

struct Log {
  std::uint32_t sectorSize = 512;
  std::vector<Entry> entries;
};

// A log that cannot be read as it should be, or a replay that cannot be done.
class LogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the super block and every entry's header from the log on `fd`; the
// data stays on the log. Throws LogError for anything it does not know.
Log readLog(int fd);

// Writes entries [first, end) onto `target` (a device or an image file), in
// order, and flushes it. Every entry in the range is checked against the
// target's size before anything is written. Discarded sectors are written as
// zeros, so that the state never depends on what a discard leaves.
void applyEntries(int logFd, const Log& log, std::size_t first, std::size_t end, int target);

// One crash state: the starting disk and the entries [0, end).
struct CrashState {
  std::size_t end = 0;
  bool mustBeNew = false;  // at or after the last flush before the save's mark
  bool atFlush = false;    // its last entry is a FLUSH or FUA entry
};

// The start, every prefix that ends at a FLUSH or FUA entry, and the whole
// log. With `startMark`, the states of the save alone: the prefix up to that
// mark, then every prefix that ends at a write or a FLUSH or FUA entry up to
// the mark `savedMark`, which the test writes once the save has returned, and
// the whole log. States that no write separates are one, at the later end. A
// state must show the saved result once it holds the last FLUSH or FUA entry
// before the saved mark. Throws LogError when the log was not closed, lacks a
// mark, or shows no flush before the saved one.
std::vector<CrashState> crashStates(const Log& log, std::string_view savedMark,
                                    std::string_view startMark = {});

// "flush,fua" and so on; "write" for a plain write.
std::string flagNames(std::uint64_t flags);

}  // namespace blocklog
