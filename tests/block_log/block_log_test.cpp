#include "block_log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace blocklog {
namespace {

// An anonymous file, gone once closed: nothing is left on any disk.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("block-log-test", MFD_CLOEXEC)) {}
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

  void setBytes(const std::string& bytes) const {
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  std::string bytes() const {
    const off_t size = lseek(fd_, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), size);
    return bytes;
  }

 private:
  int fd_;
};

void putLittle(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Writes a log the way the kernel's target lays it out on its log device.
class LogBuilder {
 public:
  explicit LogBuilder(std::uint32_t sectorSize = 512) : sectorSize_(sectorSize) {
    bytes_.assign(sectorSize, '\0');
  }

  // A write of `data` (whole sectors) at `sector`.
  LogBuilder& write(std::uint64_t sector, const std::string& data, std::uint64_t flags = 0) {
    header(sector, data.size() / sectorSize_, flags, 0, "");
    bytes_ += data;
    return *this;
  }
  LogBuilder& flush() { return header(0, 0, kFlush, 0, ""); }
  LogBuilder& discard(std::uint64_t sector, std::uint64_t sectors) {
    return header(sector, sectors, kDiscard, 0, "");
  }
  LogBuilder& mark(const std::string& text) { return header(0, 0, kMark, text.size(), text); }
  LogBuilder& close() { return mark(std::string(kEndMark)); }
  // A raw header, for the damaged logs.
  LogBuilder& header(std::uint64_t sector, std::uint64_t sectors, std::uint64_t flags,
                     std::uint64_t dataLength, const std::string& text) {
    std::string entry(sectorSize_, '\0');
    putLittle(entry, 0, sector, 8);
    putLittle(entry, 8, sectors, 8);
    putLittle(entry, 16, flags, 8);
    putLittle(entry, 24, dataLength, 8);
    entry.replace(32, text.size(), text);
    bytes_ += entry;
    ++count_;
    return *this;
  }

  std::string bytes(std::uint64_t magic = kMagic, std::uint64_t version = kVersion) const {
    std::string out = bytes_;
    putLittle(out, 0, magic, 8);
    putLittle(out, 8, version, 8);
    putLittle(out, 16, count_, 8);
    putLittle(out, 24, sectorSize_, 4);
    return out;
  }
  std::string sectors(char fill, std::size_t count = 1) const {
    return std::string(count * sectorSize_, fill);
  }

  std::uint32_t sectorSize_;
  std::string bytes_;
  std::uint64_t count_ = 0;
};

Log readBytes(const std::string& bytes) {
  const MemoryFile file;
  file.setBytes(bytes);
  return readLog(file.fd());
}

std::string logErrorOf(const std::string& bytes) {
  try {
    readBytes(bytes);
  } catch (const LogError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ReadLog, GivesEveryEntryWithItsFlagsPlaceAndMark) {
  LogBuilder log(4096);
  log.write(3, log.sectors('a', 2))
      .flush()
      .mark("saved")
      .write(7, log.sectors('b'), kFua | kMetadata);
  log.discard(10, 5).close();
  const MemoryFile file;
  file.setBytes(log.bytes());
  const Log read = readLog(file.fd());

  EXPECT_EQ(read.sectorSize, 4096u);
  ASSERT_EQ(read.entries.size(), 6u);
  EXPECT_EQ(read.entries[0].sector, 3u);
  EXPECT_EQ(read.entries[0].sectors, 2u);
  EXPECT_EQ(read.entries[0].flags, 0u);
  EXPECT_EQ(read.entries[0].dataOffset, 2 * 4096u);  // after the super block and its header
  EXPECT_EQ(read.entries[1].flags, kFlush);
  EXPECT_EQ(read.entries[2].mark, "saved");
  EXPECT_EQ(read.entries[3].flags, kFua | kMetadata);
  // 1 super, 1+2 write, 1 flush, 1 mark, then this header.
  EXPECT_EQ(read.entries[3].dataOffset, 7 * 4096u);
  EXPECT_EQ(read.entries[4].sector, 10u);
  EXPECT_EQ(read.entries[4].sectors, 5u);
  EXPECT_EQ(read.entries[5].mark, kEndMark);
  // A discard's sectors are not in the log: the end mark follows its header.
  EXPECT_EQ(read.entries[5].dataOffset, 10 * 4096u);
  EXPECT_EQ(flagNames(read.entries[3].flags), "fua,meta");
  EXPECT_EQ(flagNames(read.entries[0].flags), "write");
}

TEST(ReadLog, RefusesWhatItDoesNotKnowOrWhatIsCutShort) {
  LogBuilder good;
  good.write(0, good.sectors('x')).close();
  const std::string whole = good.bytes();
  EXPECT_EQ(logErrorOf(whole), "no error");

  LogBuilder unknownFlag;
  unknownFlag.header(0, 0, 1 << 5, 0, "");
  LogBuilder longMark;
  longMark.header(0, 0, kMark, 512 - 31, "");
  LogBuilder privateData;
  privateData.header(0, 0, 0, 4, "");
  std::string badSectorSize = whole;
  putLittle(badSectorSize, 24, 768, 4);
  std::string tooManyEntries = whole;
  putLittle(tooManyEntries, 16, 5, 8);

  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"wrong magic", good.bytes(kMagic + 1), "not a block log: wrong magic number"},
      {"later version", good.bytes(kMagic, 2), "block log version 2 is not known"},
      {"sector size", badSectorSize, "sector size 768 is not a power of two"},
      {"shorter than a super block", whole.substr(0, 20),
       "the log is shorter than its super block"},
      {"count beyond the log", tooManyEntries,
       "the super block counts more entries than the log can hold"},
      {"data cut short", whole.substr(0, whole.size() - 512 - 1),
       "entry 0's data runs past the end of the log"},
      {"entry cut short", whole.substr(0, whole.size() - 1),
       "entry 1 lies beyond the end of the log"},
      {"unknown flag", unknownFlag.bytes(), "entry 0 has unknown flags 32"},
      {"mark too long", longMark.bytes(), "entry 0 is a mark that does not fit its sector"},
      {"private data on a write", privateData.bytes(),
       "entry 0 carries private data, which only a mark may"},
  };
  for (const auto& c : cases) EXPECT_EQ(logErrorOf(c.bytes), c.error) << c.name;
}

class ApplyEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.write(1, log_.sectors('a', 2)).flush().write(2, log_.sectors('b'), kFua);
    log_.mark("saved").discard(0, 2).write(3, log_.sectors('c')).close();
    logFile_.setBytes(log_.bytes());
    read_ = readLog(logFile_.fd());
    target_.setBytes(std::string(4 * 512, '.'));
  }

  std::string targetAfter(std::size_t first, std::size_t end) {
    applyEntries(logFile_.fd(), read_, first, end, target_.fd());
    return target_.bytes();
  }

  LogBuilder log_;
  MemoryFile logFile_;
  MemoryFile target_;
  Log read_;
};

TEST_F(ApplyEntries, WritesEachPrefixInLogOrder) {
  auto sectors = [](char a, char b, char c, char d) {
    return std::string(512, a) + std::string(512, b) + std::string(512, c) + std::string(512, d);
  };
  EXPECT_EQ(targetAfter(0, 0), sectors('.', '.', '.', '.'));
  EXPECT_EQ(targetAfter(0, 2), sectors('.', 'a', 'a', '.'));
  // The later write wins over the earlier one, and the mark changes nothing.
  EXPECT_EQ(targetAfter(2, 4), sectors('.', 'a', 'b', '.'));
  // A discard reads as zeros.
  EXPECT_EQ(targetAfter(4, 5), sectors('\0', '\0', 'b', '.'));
  EXPECT_EQ(targetAfter(5, 7), sectors('\0', '\0', 'b', 'c'));
  // The whole log in one go from the start comes to the same.
  target_.setBytes(std::string(4 * 512, '.'));
  EXPECT_EQ(targetAfter(0, 7), sectors('\0', '\0', 'b', 'c'));
}

TEST_F(ApplyEntries, WritesNothingWhenAnEntryFallsBeyondTheTarget) {
  target_.setBytes(std::string(3 * 512, '.'));
  try {
    applyEntries(logFile_.fd(), read_, 0, 7, target_.fd());
    FAIL() << "no error";
  } catch (const LogError& error) {
    EXPECT_STREQ(error.what(), "entry 5 writes beyond the end of the target");
  }
  EXPECT_EQ(target_.bytes(), std::string(3 * 512, '.'));
  EXPECT_THROW(applyEntries(logFile_.fd(), read_, 3, 2, target_.fd()), LogError);
  EXPECT_THROW(applyEntries(logFile_.fd(), read_, 0, 8, target_.fd()), LogError);
}

// Each state as its end, N when it must be new or ? when either will do, and F
// when it holds a FLUSH or FUA entry that no write follows.
std::string statesOf(const LogBuilder& builder, const char* startMark = "",
                     const char* mark = "saved") {
  const Log log = readBytes(builder.bytes());
  std::string text;
  try {
    for (const CrashState& state : crashStates(log, mark, startMark)) {
      text +=
          std::to_string(state.end) + (state.mustBeNew ? "N" : "?") + (state.atFlush ? "F " : " ");
    }
  } catch (const LogError& error) {
    return error.what();
  }
  return text;
}

TEST(CrashStates, EndAtEachFlushOrFuaAndAreNewFromTheSavesLastFlush) {
  LogBuilder plain;
  // 0 w, 1 flush, 2 w, 3 w+fua, 4 saved, 5 w, 6 flush, 7 end
  plain.write(0, plain.sectors('a')).flush().write(1, plain.sectors('b'));
  plain.write(2, plain.sectors('c'), kFua)
      .mark("saved")
      .write(3, plain.sectors('d'))
      .flush()
      .close();
  EXPECT_EQ(statesOf(plain), "0? 2?F 4NF 8NF ");

  LogBuilder quietStart;
  // A flush with nothing before it is the starting state; so is a flush that
  // follows another: the states are one, at the later end. A write after the
  // last flush, never flushed, is still a state of its own at the log's end.
  quietStart.flush().write(0, quietStart.sectors('a')).flush().flush().mark("saved");
  quietStart.write(1, quietStart.sectors('b')).close();
  EXPECT_EQ(statesOf(quietStart), "1?F 4NF 7N ");

  LogBuilder flushWithData;
  // A flush that carries data, then the save's mark: that flush is its last.
  flushWithData.write(0, flushWithData.sectors('a'), kFlush | kFua).mark("other");
  flushWithData.write(1, flushWithData.sectors('b'), kFlush).mark("saved").close();
  EXPECT_EQ(statesOf(flushWithData), "0? 1?F 5NF ");
}

// From the start mark on, each write ends a state too; the writes before it
// and after the saved mark are the file system's mount and unmount, which only
// the state at the start and the whole log show.
TEST(CrashStates, OfTheSaveAloneEndAtEachWriteFromTheStartMarkToTheSavedOne) {
  LogBuilder log;
  // 0 w, 1 w, 2 flush, 3 start, 4 w, 5 w, 6 w+fua, 7 w, 8 saved, 9 w, 10 w, 11 flush, 12 end
  log.write(0, log.sectors('a')).write(1, log.sectors('b')).flush().mark("start");
  log.write(2, log.sectors('c')).write(3, log.sectors('d')).write(4, log.sectors('e'), kFua);
  log.write(5, log.sectors('f')).mark("saved").write(6, log.sectors('g'));
  log.write(7, log.sectors('h')).flush().close();
  EXPECT_EQ(statesOf(log), "0? 3?F 7NF 13NF ");
  EXPECT_EQ(statesOf(log, "start"), "4? 5? 6? 7NF 8N 13N ");
  EXPECT_EQ(statesOf(log, "begin"), "the log has no mark \"begin\"");
  LogBuilder reversed;
  reversed.write(0, reversed.sectors('a')).flush().mark("saved").mark("start").close();
  EXPECT_EQ(statesOf(reversed, "start"), "the start mark comes after the saved one");
}

TEST(CrashStates, RefuseALogThatCannotSayWhichStatesMustBeNew) {
  LogBuilder open;
  open.write(0, open.sectors('a')).flush().mark("saved");
  EXPECT_EQ(statesOf(open), "the log was not closed: its last entry is not the end mark");

  LogBuilder unmarked;
  unmarked.write(0, unmarked.sectors('a')).flush().close();
  EXPECT_EQ(statesOf(unmarked), "the log has no mark \"saved\"");

  LogBuilder unflushed;
  unflushed.write(0, unflushed.sectors('a')).mark("saved").flush().close();
  EXPECT_EQ(statesOf(unflushed), "no FLUSH or FUA entry comes before the mark \"saved\"");
}

}  // namespace
}  // namespace blocklog
