#pragma once
// bills.txt: loaded once at the start of the bill cycle and saved once at its end.

#include <string>

#include "reminder/bill_table.h"

namespace tallimer {

class FileSystem;

class BillListFile {
 public:
  explicit BillListFile(FileSystem& files, std::string path = "bills.txt");
  ~BillListFile();
  BillListFile(const BillListFile&) = delete;
  BillListFile& operator=(const BillListFile&) = delete;

  // Fills the table from the file; any failure stops the run.
  void loadBillList(BillTable& table);
  // Rewrites the file from the table; any failure stops the run and leaves the old list.
  void saveBillList(const BillTable& table);

 private:
  // ... filled in with the file's implementation
  FileSystem& files_;
  std::string path_;
};

}  // namespace tallimer
