#pragma once
// bills.txt: loaded as the object is made, at the start of the bill cycle, and
// saved once at its end. There is no save without the load: the save writes
// only over the file that the load read, and never makes a list.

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

  // Fills the table from the file, which stays open (and locked, where the
  // file system has locks) until the save; any failure stops the run.
  BillListFile(FileSystem& files, BillTable& table, std::string path = "bills.txt");
  ~BillListFile();
  BillListFile(const BillListFile&) = delete;
  BillListFile& operator=(const BillListFile&) = delete;

  // Rewrites the file from the table: by a new file renamed over the list when
  // that file can be all the list was, otherwise in place. Any failure stops
  // the run and leaves the old list. Once only: the save releases the list.
  void saveBillList(const BillTable& table);

 private:
  // The object before the load, which the public constructor delegates to: a
  // load that stops then leaves a made object, whose destructor releases the list.
  BillListFile(FileSystem& files, std::string path);

  // The load
  void loadBillList(BillTable& table);
  std::uint64_t openAndLock(CallPosition position);
  bool openForWritingToo();
  bool lockList(CallPosition position);
  FileFacts describeList(CallPosition position);
  std::string readWhole(FileHandle handle, std::uint64_t size, CallPosition position);
  // The save
  void checkStillWritable();
  void replaceWith(const std::string& bytes);
  bool replaceByRename(const std::string& bytes, const FileFacts& list);
  void rewriteInPlace(const std::string& bytes);
  Original original() const;
  [[noreturn]] void putBackAndStop(const WriteResult& failure);
  void releaseList();

  FileSystem& files_;
  std::string path_;
  // The file that bills.txt led to at the load: the target, when it is a
  // symbolic link, beside which a killed save left its new files. (The save
  // resolves the name again, and replaces the file that it leads to then.)
  std::string target_;
  // Open from the load until the save has finished: for reading and writing
  // when the list may be written, and then locked exclusively, so that a
  // second run cannot interleave its save with ours; otherwise for reading,
  // and locked shared. Every write in place goes through it, and it tells the
  // save which file the load read.
  std::optional<FileHandle> listHandle_;
  // The new file that a save by rename put in the list's place, held open and
  // locked until the run ends, so that no other run takes the list, or calls
  // the save's files leftovers, while it is under way.
  std::optional<FileHandle> savedListHandle_;
  // Why the list may not be written (0: it may), as its opening for writing said.
  int writeRefusal_ = 0;
  // The whole file as the load read it: a save that would change nothing
  // writes nothing, a save writes only while the file still holds these
  // bytes, and a failed save in place puts them back.
  std::string loadedBytes_;
};

}  // namespace tallimer
