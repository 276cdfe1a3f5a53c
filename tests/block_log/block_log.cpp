/*
 * Parses a log of block writes, replays a range of its entries onto a target and works out which
 * prefixes of the log are worth testing as crash states. readLog validates the headers and notes
 * where each entry's data lies without loading it, so applyEntries needs the same log open to copy
 * from. crashStates looks only at the parsed entries, and the ends it returns count entries, as
 * the end passed to applyEntries does. Failures are thrown as LogError.
 */
#include "block_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blocklog {
namespace {

constexpr std::size_t kHeaderBytes = 32;  // sector, count, flags, data length
constexpr std::size_t kSuperBytes = 28;   // magic, version, count, sector size
// readLog rejects an entry with a bit outside this set, so a new flag has to be added here before
// logs that use it can be read.
constexpr std::uint64_t kKnownFlags = kFlush | kFua | kDiscard | kMark | kMetadata;
constexpr std::size_t kCopyChunk = 1 << 20;

// Starts from the highest byte, so the result does not depend on the host's byte order: 2C 01
// followed by zeros gives 0x012C, or 300.
std::uint64_t little64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::uint32_t little32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Call it directly after the failing call, before anything else can change errno.
std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// This moves the descriptor's file position to the end, which does not disturb the reads and
// writes here because pread and pwrite take their own offsets.
std::uint64_t sizeOf(int fd, const char* what) {
  // lseek gives a block device's size as well as a file's.
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end == -1) throw LogError(systemError(what));
  return static_cast<std::uint64_t>(end);
}

// Reads exactly `length` bytes at `offset`; a short file is a LogError.
void readExactly(int fd, std::uint64_t offset, unsigned char* into, std::size_t length) {
  while (length > 0) {
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t got = pread(fd, into, length, static_cast<off_t>(offset));
    if (got == -1) {
      if (errno == EINTR) continue;
      throw LogError(systemError("reading the log"));
    }
    if (got == 0) throw LogError("the log ends inside an entry");
    into += got;
    length -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
}

void writeExactly(int fd, std::uint64_t offset, const unsigned char* from, std::size_t length) {
  while (length > 0) {
    const ssize_t put = pwrite(fd, from, length, static_cast<off_t>(offset));
    if (put == -1) {
      if (errno == EINTR) continue;
      throw LogError(systemError("writing the target"));
    }
    // Without this a write that makes no progress would loop for ever.
    if (put == 0) throw LogError("the target takes no more bytes");
    from += put;
    length -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
}

std::string entryName(std::size_t index) {
  return "entry " + std::to_string(index);
}

}  // namespace

Log readLog(int fd) {
  const std::uint64_t logSize = sizeOf(fd, "the log's size");
  unsigned char super[kSuperBytes];
  if (logSize < kSuperBytes) throw LogError("the log is shorter than its super block");
  readExactly(fd, 0, super, sizeof super);
  if (little64(super) != kMagic) throw LogError("not a block log: wrong magic number");
  if (const std::uint64_t version = little64(super + 8); version != kVersion) {
    throw LogError("block log version " + std::to_string(version) + " is not known");
  }
  const std::uint64_t count = little64(super + 16);
  Log log;
  log.sectorSize = little32(super + 24);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1536 & 1535 is
  // 1024. The lower bound also ensures that a sector has room for the entry header and that the
  // divisions below never divide by zero.
  if (log.sectorSize < 512 || log.sectorSize > 65536 ||
      (log.sectorSize & (log.sectorSize - 1)) != 0) {
    throw LogError("sector size " + std::to_string(log.sectorSize) + " is not a power of two");
  }
  // Each entry takes at least one sector, so a count beyond that is a damaged super block.
  if (count > logSize / log.sectorSize) {
    throw LogError("the super block counts more entries than the log can hold");
  }
  std::vector<unsigned char> header(log.sectorSize);
  // The super block takes up the whole first sector, so entries start at the second.
  std::uint64_t position = log.sectorSize;
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string name = entryName(index);
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (position > logSize || logSize - position < log.sectorSize) {
      throw LogError(name + " lies beyond the end of the log");
    }
    readExactly(fd, position, header.data(), header.size());
    Entry entry;
    entry.sector = little64(header.data());
    entry.sectors = little64(header.data() + 8);
    entry.flags = little64(header.data() + 16);
    const std::uint64_t dataLength = little64(header.data() + 24);
    if ((entry.flags & ~kKnownFlags) != 0) {
      throw LogError(name + " has unknown flags " + std::to_string(entry.flags));
    }
    position += log.sectorSize;
    if (entry.isMark()) {
      // A mark's text sits in the header sector behind the 32 header bytes, so with 512-byte
      // sectors it can be at most 480 bytes long.
      if (dataLength > log.sectorSize - kHeaderBytes || entry.sectors != 0) {
        throw LogError(name + " is a mark that does not fit its sector");
      }
      const auto* text = reinterpret_cast<const char*>(header.data() + kHeaderBytes);
      entry.mark.assign(text, static_cast<std::size_t>(dataLength));
    } else if (dataLength != 0) {
      // The target keeps private data only with a mark.
      throw LogError(name + " carries private data, which only a mark may");
    }
    entry.dataOffset = position;
    // Marks and discards have no data sectors in the log, so the next header follows directly. A
    // discard's sector count describes the target only.
    if (!entry.isMark() && !entry.isDiscard()) {
      // Dividing the remaining space avoids multiplying a sector count taken from the log, which
      // could overflow. The header check above has already ensured that position is not past
      // logSize.
      if (entry.sectors > (logSize - position) / log.sectorSize) {
        throw LogError(name + "'s data runs past the end of the log");
      }
      position += entry.sectors * log.sectorSize;
    }
    log.entries.push_back(std::move(entry));
  }
  return log;
}

// Replays entries from first up to but not including end, in log order, so that later writes to a
// sector replace earlier ones.
void applyEntries(int logFd, const Log& log, std::size_t first, std::size_t end, int target) {
  if (first > end || end > log.entries.size()) throw LogError("no such range of entries");
  const std::uint64_t targetSectors = sizeOf(target, "the target's size") / log.sectorSize;
  // The whole range is checked before the first write, so an entry that does not fit leaves the
  // target unchanged.
  for (std::size_t index = first; index < end; ++index) {
    const Entry& entry = log.entries[index];
    if (!entry.changesDisk()) continue;
    // Written as a subtraction because sector + sectors could overflow. It also bounds the byte
    // counts computed in the second loop by the target's size.
    if (entry.sector > targetSectors || targetSectors - entry.sector < entry.sectors) {
      throw LogError(entryName(index) + " writes beyond the end of the target");
    }
  }
  std::vector<unsigned char> buffer;
  for (std::size_t index = first; index < end; ++index) {
    const Entry& entry = log.entries[index];
    if (!entry.changesDisk()) continue;
    const std::uint64_t bytes = entry.sectors * log.sectorSize;
    for (std::uint64_t done = 0; done < bytes;) {
      // Copies at most 1 MiB at a time, so memory use does not grow with the entry: 2.5 MiB goes
      // in pieces of 1, 1 and 0.5 MiB.
      const auto chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, bytes - done));
      buffer.resize(chunk);
      if (entry.isDiscard()) {
        // A discard is replayed as zeros. The fill is needed each time because the buffer may
        // still hold data from an earlier entry.
        std::fill(buffer.begin(), buffer.end(), 0);
      } else {
        readExactly(logFd, entry.dataOffset + done, buffer.data(), chunk);
      }
      writeExactly(target, entry.sector * log.sectorSize + done, buffer.data(), chunk);
      done += chunk;
    }
  }
  // Makes write errors that the system reports late show up here instead of being lost.
  if (fsync(target) == -1) throw LogError(systemError("flushing the target"));
}

// Each state is the disk after the first `end` entries, and the states come back in log order. The
// second value of a state tells whether its prefix reaches the last flush before the saved mark,
// that is, whether the save must have survived.
std::vector<CrashState> crashStates(const Log& log, std::string_view savedMark,
                                    std::string_view startMark) {
  const auto& entries = log.entries;
  if (entries.empty() || !entries.back().isMark() || entries.back().mark != kEndMark) {
    throw LogError("the log was not closed: its last entry is not the end mark");
  }
  const auto markNamed = [&](std::string_view name) {
    // If a mark name occurs more than once, the first one counts.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
      return entry.isMark() && entry.mark == name;
    });
    if (found == entries.end()) throw LogError("the log has no mark \"" + std::string(name) + "\"");
    return static_cast<std::size_t>(found - entries.begin());
  };
  const std::size_t savedAt = markNamed(savedMark);
  const auto saved = entries.begin() + static_cast<std::ptrdiff_t>(savedAt);
  // The end of the first prefix that holds the save's last flush.
  std::size_t lastFlushEnd = 0;
  for (auto entry = entries.begin(); entry != saved; ++entry) {
    if (entry->endsState()) lastFlushEnd = static_cast<std::size_t>(entry - entries.begin()) + 1;
  }
  // Zero can stand for "none found" because a flush at index 0 already gives 1.
  if (lastFlushEnd == 0) {
    throw LogError("no FLUSH or FUA entry comes before the mark \"" + std::string(savedMark) +
                   "\"");
  }
  std::vector<std::size_t> stateEnds;
  if (startMark.empty()) {
    // Without a start mark the states cover the whole log: the untouched disk first, then the end
    // of each entry that ends a state.
    stateEnds.push_back(0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (entries[index].endsState()) stateEnds.push_back(index + 1);
    }
  } else {
    const std::size_t startAt = markNamed(startMark);
    if (startAt > savedAt) throw LogError("the start mark comes after the saved one");
    // With a start mark only the stretch up to the saved mark is examined, but more finely: a
    // state also ends after each single entry that changes the disk. If both marks are the same
    // entry, the loop adds nothing.
    stateEnds.push_back(startAt + 1);
    for (std::size_t index = startAt + 1; index < savedAt; ++index) {
      if (entries[index].endsState() || entries[index].changesDisk())
        stateEnds.push_back(index + 1);
    }
  }
  // The complete log is the last state in either case; the test avoids listing it twice.
  if (stateEnds.back() != entries.size()) stateEnds.push_back(entries.size());
  const auto atFlush = [&](std::size_t end) { return end > 0 && entries[end - 1].endsState(); };
  std::vector<CrashState> states;
  for (const std::size_t end : stateEnds) {
    // A state that no write sets apart from the one before is that state,
    // seen at the later end.
    if (!states.empty()) {
      const auto from = entries.begin() + static_cast<std::ptrdiff_t>(states.back().end);
      const auto to = entries.begin() + static_cast<std::ptrdiff_t>(end);
      if (std::none_of(from, to, [](const Entry& entry) { return entry.changesDisk(); })) {
        // The merged state takes the later end and recomputes whether that reaches the last flush,
        // but keeps atFlush once it was set. A state ending at 5 on a flush, followed by 7 with no
        // change between, becomes one state ending at 7 with atFlush true.
        states.back() = {end, end >= lastFlushEnd, states.back().atFlush || atFlush(end)};
        continue;
      }
    }
    states.push_back({end, end >= lastFlushEnd, atFlush(end)});
  }
  return states;
}

// Names follow the table's order, so kFua | kFlush gives "flush,fua". Bits not in the table are
// passed over, and if no name applies the result is "write".
std::string flagNames(std::uint64_t flags) {
  static constexpr std::pair<std::uint64_t, const char*> kNames[] = {
      {kFlush, "flush"}, {kFua, "fua"}, {kDiscard, "discard"}, {kMark, "mark"}, {kMetadata, "meta"},
  };
  std::string names;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!names.empty()) names += ',';
    names += name;
  }
  return names.empty() ? "write" : names;
}

}  // namespace blocklog
