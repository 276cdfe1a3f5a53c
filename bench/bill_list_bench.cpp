// Load and save of a full list (101 bills) in-process, through the real file
// system and through one in memory. The durability calls (fsync of the new
// file and of its directory) are counted and timed apart, so the figures show
// what the list code itself costs besides the disk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "reminder/bill_list.h"
#include "reminder/bill_table.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace {

using namespace tallimer;
using Clock = std::chrono::steady_clock;

// The list in memory: the same calls as on the disk, answered without the
// system, so that the figure is the list code alone.
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(std::string content) : content_(std::move(content)) {}

  int openForReading(const std::string&, FileHandle& handle) override {
    readOffset_ = 0;
    handle = kListHandle;
    return 0;
  }
  int describeFile(FileHandle, FileFacts& facts) override {
    facts.regular = true;
    facts.size = content_.size();
    return 0;
  }
  int readBlock(FileHandle, std::span<char> block, std::size_t& count) override {
    count = std::min(block.size(), content_.size() - readOffset_);
    content_.copy(block.data(), count, readOffset_);
    readOffset_ += count;
    return 0;
  }
  int lockExclusive(FileHandle) override { return 0; }
  int isSameFile(FileHandle, const std::string&, bool& same) override {
    same = true;
    return 0;
  }
  int openForWriting(const std::string&, FileHandle& handle) override {
    handle = kWriteHandle;
    return 0;
  }
  int resolvePath(const std::string& path, std::string& resolved) override {
    resolved = path;
    return 0;
  }
  int createTemporary(const std::string& path, const std::optional<FileFacts>&, FileHandle& handle,
                      std::string& temporaryPath) override {
    written_.clear();
    handle = kNewHandle;
    temporaryPath = path + ".new";
    return 0;
  }
  // The new file is written in order, from its start.
  int writeBlock(FileHandle, std::uint64_t, std::string_view block) override {
    written_ += block;
    return 0;
  }
  int truncateFile(FileHandle, std::uint64_t) override { return 0; }
  int syncFile(FileHandle) override { return 0; }
  int closeFile(FileHandle) override { return 0; }
  int replaceFile(const std::string&, const std::string&) override {
    content_.swap(written_);
    return 0;
  }
  int syncDirectoryOf(const std::string&) override { return 0; }
  int removeFile(const std::string&) override { return 0; }
  void removeLeftoverTemporaries(const std::string&) override {}

 private:
  static constexpr FileHandle kListHandle = 3;
  static constexpr FileHandle kNewHandle = 4;
  static constexpr FileHandle kWriteHandle = 5;
  std::string content_;
  std::string written_;
  std::size_t readOffset_ = 0;
};

// Passes every call through, counting and timing the ones that wait for the disk.
// With `skipSync` those calls return at once, to show the cost without them.
class CountingFileSystem final : public FileSystem {
 public:
  CountingFileSystem(FileSystem& real, bool skipSync) : real_(real), skipSync_(skipSync) {}

  long syncCalls() const { return syncCalls_; }
  double syncSeconds() const { return syncSeconds_; }
  void resetCounts() {
    syncCalls_ = 0;
    syncSeconds_ = 0;
  }

  int openForReading(const std::string& path, FileHandle& handle) override {
    return real_.openForReading(path, handle);
  }
  int describeFile(FileHandle handle, FileFacts& facts) override {
    return real_.describeFile(handle, facts);
  }
  int readBlock(FileHandle handle, std::span<char> block, std::size_t& count) override {
    return real_.readBlock(handle, block, count);
  }
  int lockExclusive(FileHandle handle) override { return real_.lockExclusive(handle); }
  int isSameFile(FileHandle handle, const std::string& path, bool& same) override {
    return real_.isSameFile(handle, path, same);
  }
  int openForWriting(const std::string& path, FileHandle& handle) override {
    return real_.openForWriting(path, handle);
  }
  int resolvePath(const std::string& path, std::string& resolved) override {
    return real_.resolvePath(path, resolved);
  }
  int createTemporary(const std::string& path, const std::optional<FileFacts>& model,
                      FileHandle& handle, std::string& temporaryPath) override {
    return real_.createTemporary(path, model, handle, temporaryPath);
  }
  int writeBlock(FileHandle handle, std::uint64_t offset, std::string_view block) override {
    return real_.writeBlock(handle, offset, block);
  }
  int truncateFile(FileHandle handle, std::uint64_t length) override {
    return real_.truncateFile(handle, length);
  }
  int syncFile(FileHandle handle) override {
    return timedSync([&] { return real_.syncFile(handle); });
  }
  int closeFile(FileHandle handle) override { return real_.closeFile(handle); }
  int replaceFile(const std::string& from, const std::string& to) override {
    return real_.replaceFile(from, to);
  }
  int syncDirectoryOf(const std::string& path) override {
    return timedSync([&] { return real_.syncDirectoryOf(path); });
  }
  int removeFile(const std::string& path) override { return real_.removeFile(path); }
  void removeLeftoverTemporaries(const std::string& path) override {
    real_.removeLeftoverTemporaries(path);
  }

 private:
  template <typename Call>
  int timedSync(Call call) {
    ++syncCalls_;
    if (skipSync_) return 0;
    const auto start = Clock::now();
    const int result = call();
    syncSeconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  }

  FileSystem& real_;
  bool skipSync_;
  long syncCalls_ = 0;
  double syncSeconds_ = 0;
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
      ("the list code stopped with error " + std::to_string(stop.currentError)).c_str());
}

void showSyncCounts(benchmark::State& state, const CountingFileSystem& files) {
  using benchmark::Counter;
  state.counters["fsync_per_op"] =
      Counter(static_cast<double>(files.syncCalls()), Counter::kAvgIterations);
  state.counters["fsync_us_per_op"] = Counter(files.syncSeconds() * 1e6, Counter::kAvgIterations);
}

void loadFullList(benchmark::State& state, FileSystem& real, const std::string& path) {
  CountingFileSystem files(real, false);
  try {
    for (auto _ : state) {
      BillListFile list(files, path);
      BillTable table;
      list.loadBillList(table);
      benchmark::DoNotOptimize(table);
    }
  } catch (const ProgramStop& stop) {
    reportStop(state, stop);
  }
  showSyncCounts(state, files);
}

// Each save is timed by hand, so that the load before it, which the save
// needs for its lock, stays out of the figure. `changeList` flips one flag
// each time, so that the save cannot skip an unchanged list.
void saveFullList(benchmark::State& state, FileSystem& real, const std::string& path,
                  bool changeList, bool skipSync) {
  CountingFileSystem files(real, skipSync);
  bool upper = false;
  try {
    for (auto _ : state) {
      BillListFile list(files, path);
      BillTable table;
      list.loadBillList(table);
      if (changeList) {
        upper = !upper;
        table.entries[50].paidFlag.assign(1, upper ? 'Y' : 'y');
      }
      const auto start = Clock::now();
      list.saveBillList(table);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
  } catch (const ProgramStop& stop) {
    reportStop(state, stop);
  }
  showSyncCounts(state, files);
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
