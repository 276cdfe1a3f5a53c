#pragma once
// bills.txt: loaded once at the start of the bill cycle and saved once at its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "reminder/bill_table.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace tallimer {

class BillListFile {
 public:
  // The load stops with "Out of string space" once it has read more than this.
  // The largest list the reader accepts, 101 bills of three 32,767-byte fields
  // with their quotes and line ends, is under 10 MB; but blanks, NULs and line
  // ends that the reader skips can make a file of any size.
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

  explicit BillListFile(FileSystem& files, std::string path = "bills.txt");
  ~BillListFile();
  BillListFile(const BillListFile&) = delete;
  BillListFile& operator=(const BillListFile&) = delete;

  // Fills the table from the file; any failure stops the run.
  void loadBillList(BillTable& table);
  // Rewrites the file from the table; any failure stops the run and leaves the old list.
  void saveBillList(const BillTable& table);

 private:
  FileHandle openAndLock(std::uint64_t& size);
  FileFacts describeList(FileHandle handle, CallPosition position);
  std::string readWhole(FileHandle handle, std::uint64_t size);
  void lockForSave();
  void checkMayWrite();
  void replaceWith(const std::string& bytes);
  void writeBlocks(FileHandle handle, const std::string& bytes);
  void releaseList();

  FileSystem& files_;
  std::string path_;
  // Open and locked from the load until the save has finished, so that a
  // second run cannot interleave its save with ours.
  std::optional<FileHandle> listHandle_;
  // What the load read, so that a save that would change nothing writes nothing.
  std::optional<std::string> loadedBytes_;
};

}  // namespace tallimer
