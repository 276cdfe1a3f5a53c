// Load and save of a full list (101 bills) in-process, through the real file
// system and through one in memory. The durability calls (fsync of the new
// file and of its directory) are counted and timed apart, so the figures show
// what the list code itself costs besides the disk.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "reminder/bill_list.h"
#include "reminder/bill_table.h"
#include "system/end_of_data.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace {

using namespace tallimer;
using SteadyClock = std::chrono::steady_clock;

// The durability calls, counted and timed here: this definition of fsync
// stands in for the C library's in this program, so that the file seam's own
// calls reach it; with `skipSync` set it returns at once.
struct SyncCounts {
  bool skipSync = false;
  long calls = 0;
  double seconds = 0;
} syncCounts;

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  ++syncCounts.calls;
  if (syncCounts.skipSync) return 0;
  const auto start = SteadyClock::now();
  const int result = real(fd);
  syncCounts.seconds += std::chrono::duration<double>(SteadyClock::now() - start).count();
  return result;
}

namespace {

// The list in memory: the same calls as on the disk, answered without the
// system, so that the figure is the list code alone. Its replacement counts
// the two flushes that the real one makes.
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(std::string content) : content_(std::move(content)) {}

  int open(const std::string&, FileHandle& handle) override {
    readOffset_ = 0;
    handle = kListHandle;
    return 0;
  }
  int reopenForWriting(FileHandle, const std::string&, FileHandle& writable) override {
    writable = kWriteHandle;
    return 0;
  }
  int describe(FileHandle, FileFacts& facts) override {
    facts.regular = true;
    facts.size = content_.size();
    return 0;
  }
  int lock(FileHandle, LockMode) override { return 0; }
  int resolve(const std::string& path, std::string& target) override {
    target = path;
    return 0;
  }
  int isSameFile(FileHandle, const std::string&, bool& same) override {
    same = true;
    return 0;
  }
  int readWhole(FileHandle, std::size_t, std::string& bytes) override {
    bytes.append(content_, readOffset_);
    readOffset_ = content_.size();
    return 0;
  }
  // The look that the real one makes: the bytes compared with the file's.
  int checkOriginal(const Original& original) override {
    return original.bytes == content_ ? 0 : kNotTheOriginal;
  }
  // As the contract says, a list that shrinks keeps one 1Ah after its bytes.
  WriteResult writeInPlace(FileHandle, std::string_view bytes) override {
    const bool shrinks = bytes.size() < content_.size();
    content_ = bytes;
    if (shrinks) content_ += kEndOfData;
    return {};
  }
  WriteResult replaceByRename(std::string_view bytes, const FileFacts&, const Original& original,
                              FileHandle& replacement) override {
    if (checkOriginal(original) != 0) return {kNotTheOriginal, WriteStep::kCheck};
    content_ = bytes;
    syncCounts.calls += 2;
    replacement = kNewFileHandle;
    return {};
  }
  void removeLeftovers(const std::string&) override {}
  int close(FileHandle) override { return 0; }

 private:
  static constexpr FileHandle kListHandle = 3;
  static constexpr FileHandle kWriteHandle = 5;
  static constexpr FileHandle kNewFileHandle = 6;
  std::string content_;
  std::size_t readOffset_ = 0;
};

// A full list, every bill paid, in the form the save writes.
std::string fullListBytes() {
  std::string bytes = " 5 \r\n";
  for (int i = 0; i < kBillPlaces; ++i) {
    bytes += "Bill number " + std::to_string(i) + "\r\n" + std::to_string(i % 28 + 1) + "\r\ny\r\n";
  }
  return bytes;
}

// The full list in a directory of its own on the disk that the benchmark runs
// from (not /tmp, which may be memory).
class ListDirectory {
 public:
  ListDirectory() {
    std::string pattern = (std::filesystem::current_path() / "bill-list-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
    std::ofstream(path(), std::ios::binary) << fullListBytes();
  }
  ~ListDirectory() { std::filesystem::remove_all(directory_); }
  ListDirectory(const ListDirectory&) = delete;
  ListDirectory& operator=(const ListDirectory&) = delete;

  std::string path() const { return (directory_ / "bills.txt").string(); }

 private:
  std::filesystem::path directory_;
};

void reportStop(benchmark::State& state, const ProgramStop& stop) {
  state.SkipWithError(
      ("the list code stopped with error " + std::to_string(static_cast<int>(stop.currentError)))
          .c_str());
}

void countSyncs(bool skipSync) {
  syncCounts = SyncCounts{skipSync, 0, 0};
}

void showSyncCounts(benchmark::State& state) {
  using benchmark::Counter;
  state.counters["fsync_per_op"] =
      Counter(static_cast<double>(syncCounts.calls), Counter::kAvgIterations);
  state.counters["fsync_us_per_op"] = Counter(syncCounts.seconds * 1e6, Counter::kAvgIterations);
}

void loadFullList(benchmark::State& state, FileSystem& files, const std::string& path) {
  countSyncs(false);
  try {
    for (auto _ : state) {
      BillTable table;
      BillListFile list(files, table, path);
      benchmark::DoNotOptimize(table);
    }
  } catch (const ProgramStop& stop) {
    reportStop(state, stop);
  }
  showSyncCounts(state);
}

// Each save is timed by hand, so that the load before it, which the save
// needs for its lock, stays out of the figure. `changeList` flips one flag
// each time, so that the save cannot skip an unchanged list.
void saveFullList(benchmark::State& state, FileSystem& files, const std::string& path,
                  bool changeList, bool skipSync) {
  countSyncs(skipSync);
  bool upper = false;
  try {
    for (auto _ : state) {
      BillTable table;
      BillListFile list(files, table, path);
      if (changeList) {
        upper = !upper;
        table.entries[50].paidFlag.assign(1, upper ? 'Y' : 'y');
      }
      const auto start = SteadyClock::now();
      list.saveBillList(table);
      state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
  } catch (const ProgramStop& stop) {
    reportStop(state, stop);
  }
  showSyncCounts(state);
}

void loadFromDisk(benchmark::State& state) {
  ListDirectory directory;
  PosixFileSystem disk;
  loadFullList(state, disk, directory.path());
}
void loadFromMemory(benchmark::State& state) {
  MemoryFileSystem memory(fullListBytes());
  loadFullList(state, memory, "bills.txt");
}
void saveToDisk(benchmark::State& state, bool changeList, bool skipSync) {
  ListDirectory directory;
  PosixFileSystem disk;
  saveFullList(state, disk, directory.path(), changeList, skipSync);
}
void saveUnchangedToDisk(benchmark::State& state) {
  saveToDisk(state, false, false);
}
void saveChangedToDisk(benchmark::State& state) {
  saveToDisk(state, true, false);
}
void saveChangedToDiskWithoutSync(benchmark::State& state) {
  saveToDisk(state, true, true);
}
void saveChangedToMemory(benchmark::State& state) {
  MemoryFileSystem memory(fullListBytes());
  saveFullList(state, memory, "bills.txt", true, false);
}

}  // namespace

BENCHMARK(loadFromDisk)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadFromMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveUnchangedToDisk)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(saveChangedToDisk)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(saveChangedToDiskWithoutSync)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(saveChangedToMemory)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
