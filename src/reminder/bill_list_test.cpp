#include "reminder/bill_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "fake_file_system.h"
#include "posix_file_system_fixture.h"
#include "reminder/bill_writer.h"
#include "reminder/call_sites.h"
#include "stop_testing.h"
#include "system/file_system.h"
#include "system/stop.h"

namespace tallimer {
namespace {

using Step = FakeFileSystem::Step;

const std::string kCanonical = " 5 \r\nPhone\r\n15\r\nN\r\nRent\r\n1\r\ny\r\n";
// The same list with one flag changed, so that a save must write.
const std::string kPaid = " 5 \r\nPhone\r\n15\r\ny\r\nRent\r\n1\r\ny\r\n";

class BillListFileTest : public ::testing::Test {
 protected:
  BillTable load() {
    BillTable table;
    list_.emplace(files_, table);
    return table;
  }
  // Loads the list, marks the first bill paid and saves.
  void loadPayAndSave() {
    BillTable table = load();
    table.entries[0].paidFlag = "y";
    list_->saveBillList(table);
  }
  bool onlyTheListIsLeft() const { return files_.paths() == std::vector<std::string>{"bills.txt"}; }

  FakeFileSystem files_;
  std::optional<BillListFile> list_;  // made by the load
};

TEST_F(BillListFileTest, LoadsAndSavesTheList) {
  files_.addFile("bills.txt", kCanonical, 0640);
  loadPayAndSave();
  EXPECT_EQ(files_.contentOf("bills.txt"), kPaid);
  EXPECT_EQ(files_.factsOf("bills.txt")->mode, 0640U);  // the new file keeps the old one's bits
  EXPECT_TRUE(onlyTheListIsLeft());
  EXPECT_EQ(files_.calls(Step::kReplace), 1);
  EXPECT_EQ(files_.calls(Step::kInPlace), 0);
  // The new list stays open, and so locked, until the run ends; the old one is closed.
  EXPECT_EQ(files_.openHandles(), 1U);
  list_.reset();
  EXPECT_EQ(files_.openHandles(), 0U);
}

TEST_F(BillListFileTest, AListOfManyBlocksLoadsAndSavesWhole) {
  std::string big = " 5 \r\n";
  for (int i = 0; i < 60; ++i) big += "Bill number " + std::to_string(i) + "\r\n1\r\nN\r\n";
  files_.addFile("bills.txt", big);
  BillTable table = load();
  EXPECT_EQ(table.lastIndex, 59);
  EXPECT_EQ(table.entries[59].name, "Bill number 59");
  table.entries[0].paidFlag = "y";
  const std::string expected = billListBytes(table);
  list_->saveBillList(table);
  EXPECT_EQ(files_.contentOf("bills.txt"), expected);
  EXPECT_EQ(files_.calls(Step::kBlocks), static_cast<int>(expected.size() / kFileBlockSize));
}

// Also one that ends in the 1Ah that a save in place which shortened it left.
TEST_F(BillListFileTest, AnUnchangedListIsNotRewritten) {
  for (const std::string& bytes : {kCanonical, kCanonical + "\x1A"}) {
    FakeFileSystem files;
    files.addFile("bills.txt", bytes);
    BillTable table;
    BillListFile list(files, table);
    list.saveBillList(table);
    EXPECT_EQ(files.contentOf("bills.txt"), bytes);
    EXPECT_EQ(files.calls(Step::kReplace), 0);
    EXPECT_EQ(files.calls(Step::kInPlace), 0);
    // ...but it was still checked for being writable, at the load and as it is
    // at the save, and the lock is gone.
    EXPECT_EQ(files.calls(Step::kOpenForWriting), 2);
    EXPECT_EQ(files.openHandles(), 0U);
  }
}

TEST_F(BillListFileTest, ANonCanonicalListIsRewrittenEvenWhenNothingChanged) {
  files_.addFile("bills.txt", "5\nPhone\n15\nN\nRent\n1\ny\n");
  list_->saveBillList(load());
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical);
}

TEST_F(BillListFileTest, BytesAfterA1AhAreDroppedBySaving) {
  files_.addFile("bills.txt", kCanonical + "\x1A junk");
  list_->saveBillList(load());
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical);
}

// The write check comes first: a rename would get past a read-only list, and
// so would nothing at all when nothing changed.
TEST_F(BillListFileTest, AReadOnlyListFailsEverySave) {
  for (const bool change : {false, true}) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(std::string(change ? "changed" : "unchanged") + (linked ? ", linked" : ""));
      FakeFileSystem files;
      files.addFile("bills.txt", kCanonical);
      if (linked) files.addLink("second.txt", "bills.txt");
      files.makeReadOnly("bills.txt");
      BillTable table;
      BillListFile list(files, table);
      if (change) table.entries[0].paidFlag = "y";
      const ProgramStop stop = stopOf([&] { list.saveBillList(table); });
      EXPECT_EQ(stop.currentError, kPathFileAccessError);
      EXPECT_EQ(stop.position, site::kSaveOpen);
      EXPECT_EQ(files.contentOf("bills.txt"), kCanonical);
      EXPECT_EQ(files.calls(Step::kReplace) + files.calls(Step::kInPlace), 0);
    }
  }
}

TEST_F(BillListFileTest, AFailedLoadLeavesTheFile) {
  files_.addFile("bills.txt", "");
  const ProgramStop stop = stopOf([&] { load(); });
  EXPECT_EQ(stop.currentError, kInputPastEndOfFile);
  EXPECT_EQ(stop.position, site::kLoadMonth);
  EXPECT_EQ(files_.contentOf("bills.txt"), "");
  EXPECT_EQ(files_.openHandles(), 0U);  // released, though the load read it whole
}

TEST_F(BillListFileTest, ALockedListStopsTheLoad) {
  files_.addFile("bills.txt", kCanonical);
  files_.setHeldByAnotherRun(true);
  const ProgramStop stop = stopOf([&] { load(); });
  EXPECT_EQ(stop.currentError, kPermissionDenied);
  EXPECT_EQ(stop.position, site::kLoadOpen);
  EXPECT_EQ(files_.openHandles(), 0U);
}

TEST_F(BillListFileTest, AListReplacedWhileLockingIsOpenedAgain) {
  files_.addFile("bills.txt", "1\r\nOld\r\n");
  files_.afterLock([&] { files_.replaceBehindOurBack("bills.txt", kCanonical); });
  EXPECT_EQ(load().entries[1].name, "Rent");
  EXPECT_EQ(files_.openHandles(), 1U);  // the new file, locked until the save
}

TEST_F(BillListFileTest, AListReplacedTwiceWhileLockingStops) {
  files_.addFile("bills.txt", kCanonical);
  files_.afterLock([&] {
    files_.replaceBehindOurBack("bills.txt", kCanonical);
    files_.afterLock([&] { files_.replaceBehindOurBack("bills.txt", kCanonical); });
  });
  EXPECT_EQ(stopOf([&] { load(); }).currentError, kPermissionDenied);
  EXPECT_EQ(files_.openHandles(), 0U);
}

// Every save holds the lock, so the run that has it may clear what a killed
// save left behind, also when it has nothing to save.
TEST_F(BillListFileTest, LeftoversOfAKilledSaveAreRemovedOnceTheListIsLocked) {
  files_.addFile("bills.txt", kCanonical);
  files_.addFile(".bills.txt.new-x7Yq", "half");
  load();
  EXPECT_TRUE(onlyTheListIsLeft());
}

// NFS without its lock daemon, some FUSE file systems: the run goes on
// without the lock, and, not knowing whether another run is saving, leaves
// any temporary file alone.
TEST_F(BillListFileTest, AFileSystemThatCannotLockIsUsedWithoutTheLock) {
  for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL}) {
    SCOPED_TRACE(error);
    FakeFileSystem files;
    files.addFile("bills.txt", kCanonical);
    files.addFile(".bills.txt.new-x7Yq", "half");
    files.failAt(Step::kLock, error);
    BillTable table;
    BillListFile list(files, table);
    table.entries[0].paidFlag = "y";
    list.saveBillList(table);
    EXPECT_EQ(files.contentOf("bills.txt"), kPaid);
    EXPECT_EQ(files.contentOf(".bills.txt.new-x7Yq"), "half");
  }
}

struct LoadFailure {
  const char* what;
  Step step;
  int errnoValue;
  ErrorNumber error;
  CallPosition position;
};
void PrintTo(const LoadFailure& c, std::ostream* out) {
  *out << c.what;
}

class LoadFailureTest : public BillListFileTest,
                        public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, StopsWithTheMappedError) {
  const LoadFailure& c = GetParam();
  files_.addFile("bills.txt", kCanonical);
  files_.failAt(c.step, c.errnoValue);
  const ProgramStop stop = stopOf([&] { load(); });
  EXPECT_EQ(stop.currentError, c.error);
  EXPECT_EQ(stop.position, c.position);
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical);
  EXPECT_EQ(files_.openHandles(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoadFailureTest,
    ::testing::Values(
        LoadFailure{"no such file", Step::kOpenForReading, ENOENT, kFileNotFound, site::kLoadOpen},
        LoadFailure{"refused", Step::kOpenForReading, EACCES, kPathFileAccessError,
                    site::kLoadOpen},
        LoadFailure{"no descriptor", Step::kOpenForReading, EMFILE, kFileNotFound, site::kLoadOpen},
        LoadFailure{"path", Step::kOpenForReading, ENOTDIR, kPathNotFound, site::kLoadOpen},
        LoadFailure{"described", Step::kDescribe, EIO, kDeviceIoError, site::kLoadOpen},
        LoadFailure{"locked", Step::kLock, EWOULDBLOCK, kPermissionDenied, site::kLoadOpen},
        LoadFailure{"read", Step::kRead, EIO, kDeviceIoError, site::kLoadMonth},
        LoadFailure{"directory", Step::kRead, EISDIR, kPathFileAccessError, site::kLoadMonth}),
    caseName<LoadFailure>);

// Not a list (a directory, a FIFO, a device, a socket): refused as it is
// opened, before anything is read or locked.
TEST_F(BillListFileTest, AnythingButARegularFileIsRefusedAtTheOpening) {
  files_.addSpecialFile("bills.txt");
  const ProgramStop stop = stopOf([&] { load(); });
  EXPECT_EQ(stop.currentError, kPathFileAccessError);
  EXPECT_EQ(stop.position, site::kLoadOpen);
  EXPECT_EQ(files_.calls(Step::kRead), 0);
  EXPECT_EQ(files_.calls(Step::kLock), 0);
  EXPECT_EQ(files_.openHandles(), 0U);
}

// However long the file, the load reads no more than its cap and stops at its
// own position; a list within the cap loads whole.
TEST_F(BillListFileTest, TheLoadStopsOnceItHasReadMoreThanItsCap) {
  const std::string month = "5\r\n";
  // NULs, which the reader drops: a file of any size could pass for a list.
  files_.addFile("bills.txt", month + std::string(BillListFile::kMaxBytes - month.size(), '\0'));
  EXPECT_EQ(load().storedMonth, 5);
  for (const char filler : {'\0', ' ', '\n'}) {
    SCOPED_TRACE(static_cast<int>(filler));
    FakeFileSystem files;
    files.addFile("bills.txt",
                  month + std::string(BillListFile::kMaxBytes + 1 - month.size(), filler));
    BillTable table;
    const ProgramStop stop = stopOf([&] { BillListFile list(files, table); });
    EXPECT_EQ(stop.currentError, kOutOfStringSpace);
    EXPECT_EQ(stop.position, site::kLoadMonth);
    EXPECT_EQ(files.openHandles(), 0U);
  }
}

TEST_F(BillListFileTest, MemoryRunningOutDuringTheReadStopsAtTheRead) {
  files_.addFile("bills.txt", kCanonical);
  files_.runOutOfMemoryAt(Step::kRead);
  const ProgramStop stop = stopOf([&] { load(); });
  EXPECT_EQ(stop.currentError, kOutOfMemory);
  EXPECT_EQ(stop.position, site::kLoadMonth);
}

TEST_F(BillListFileTest, AFailingSourceOfRandomNamesStopsAtTheSavesOpening) {
  files_.addFile("bills.txt", kCanonical);
  BillTable table = load();
  table.entries[0].paidFlag = "y";
  files_.throwSystemErrorAt(Step::kCreate);
  const ProgramStop stop = stopOf([&] { list_->saveBillList(table); });
  EXPECT_EQ(stop.currentError, kInternalError);
  EXPECT_EQ(stop.position, site::kSaveOpen);
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical);
}

struct SaveFailure {
  const char* what;
  Step step;
  int errnoValue;
  int occurrence;
  ErrorNumber error;
  CallPosition position;
};
void PrintTo(const SaveFailure& c, std::ostream* out) {
  *out << c.what;
}

class SaveFailureTest : public BillListFileTest,
                        public ::testing::WithParamInterface<SaveFailure> {};

// Whatever step fails, the old list survives byte for byte and no new file is left.
TEST_P(SaveFailureTest, KeepsTheOldList) {
  const SaveFailure& c = GetParam();
  files_.addFile("bills.txt", kCanonical);
  // The load opens the list for writing too; the save reports its refusal.
  files_.failAt(c.step, c.errnoValue, c.occurrence);
  BillTable table = load();
  table.entries[0].paidFlag = "y";
  const ProgramStop stop = stopOf([&] { list_->saveBillList(table); });
  EXPECT_EQ(stop.currentError, c.error);
  EXPECT_EQ(stop.position, c.position);
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical);
  EXPECT_TRUE(onlyTheListIsLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailureTest,
    ::testing::Values(
        SaveFailure{"read-only", Step::kOpenForWriting, EACCES, 1, kPathFileAccessError,
                    site::kSaveOpen},
        SaveFailure{"write-protected", Step::kOpenForWriting, EROFS, 1, kPermissionDenied,
                    site::kSaveOpen},
        SaveFailure{"a lease held by another", Step::kOpenForWriting, EWOULDBLOCK, 1,
                    kPermissionDenied, site::kSaveOpen},
        SaveFailure{"no descriptor", Step::kCreate, EMFILE, 1, kTooManyFiles, site::kSaveOpen},
        // A list shorter than a block is written, flushed and closed as the save closes.
        SaveFailure{"size limit", Step::kFinish, EFBIG, 1, kDiskFull, site::kSaveClose},
        SaveFailure{"device fault", Step::kFinish, EIO, 1, kDeviceIoError, site::kSaveClose},
        SaveFailure{"rename", Step::kRename, EACCES, 1, kPathFileAccessError, site::kSaveClose}),
    caseName<SaveFailure>);

// Which way a save goes. The rename never leaves half a list, so it is taken
// whenever the new file can be all that the list was; otherwise the list is
// written over in place and keeps its inode, its names, owner, group, mode
// and attributes.
struct SaveWay {
  const char* what;
  std::function<void(FakeFileSystem&)> setUp;
  bool inPlace;
};
void PrintTo(const SaveWay& c, std::ostream* out) {
  *out << c.what;
}

class SaveWayTest : public BillListFileTest, public ::testing::WithParamInterface<SaveWay> {};

TEST_P(SaveWayTest, SavesTheAnswerAndKeepsTheFileWhatItWas) {
  const SaveWay& c = GetParam();
  files_.addFile("bills.txt", kCanonical, 0660);
  c.setUp(files_);
  const FileFacts before = *files_.factsOf("bills.txt");
  loadPayAndSave();
  EXPECT_EQ(files_.contentOf("bills.txt"), kPaid);
  const FileFacts after = *files_.factsOf("bills.txt");
  EXPECT_EQ(after.inode == before.inode, c.inPlace);
  EXPECT_EQ(after.links, before.links);
  if (before.links > 1) {
    EXPECT_EQ(files_.contentOf("second.txt"), kPaid);
  }
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.group, before.group);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.extendedAttributes, before.extendedAttributes);
  for (const std::string& name : files_.paths()) {
    EXPECT_FALSE(name.starts_with(temporaryPrefixFor("bills.txt"))) << name;
  }
  // A new file stays open and locked until the run ends.
  EXPECT_EQ(files_.openHandles(), c.inPlace ? 0U : 1U);
  EXPECT_EQ(files_.calls(Step::kInPlace), c.inPlace ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SaveWayTest,
    ::testing::Values(
        SaveWay{"an ordinary list", [](FakeFileSystem&) {}, false},
        SaveWay{"another owner's list, saved by root",
                [](FakeFileSystem& files) {
                  files.runAsRoot();
                  files.setOwner("bills.txt", 1001, 1002);
                },
                false},
        SaveWay{"a directory that takes no new file",
                [](FakeFileSystem& files) { files.failAt(Step::kCreate, EACCES); }, true},
        SaveWay{"a directory on a read-only mount",
                [](FakeFileSystem& files) { files.failAt(Step::kCreate, EROFS); }, true},
        SaveWay{"a second hard link",
                [](FakeFileSystem& files) { files.addLink("second.txt", "bills.txt"); }, true},
        SaveWay{"an ACL or another extended attribute",
                [](FakeFileSystem& files) { files.addExtendedAttribute("bills.txt"); }, true},
        SaveWay{"another owner, the list group-writable",
                [](FakeFileSystem& files) {
                  files.setOwner("bills.txt", 1001, FakeFileSystem::kUserGroup);
                },
                true},
        SaveWay{
            "a group that is not the user's",
            [](FakeFileSystem& files) { files.setOwner("bills.txt", FakeFileSystem::kUser, 2000); },
            true},
        SaveWay{"a directory whose default ACL new files inherit",
                [](FakeFileSystem& files) { files.giveNewFilesAnAcl(); }, true},
        // The list's own blocks hold a list that does not grow.
        SaveWay{"no room for the new file",
                [](FakeFileSystem& files) { files.failAt(Step::kCreate, ENOSPC); }, true},
        SaveWay{"no room for the new file's bytes",
                [](FakeFileSystem& files) { files.failAt(Step::kFinish, ENOSPC); }, true},
        SaveWay{"a full quota", [](FakeFileSystem& files) { files.failAt(Step::kFinish, EDQUOT); },
                true},
        SaveWay{"a single-file bind mount, which refuses the rename",
                [](FakeFileSystem& files) { files.failAt(Step::kRename, EBUSY); }, true},
        SaveWay{"a rename across mounts",
                [](FakeFileSystem& files) { files.failAt(Step::kRename, EXDEV); }, true}),
    caseName<SaveWay>);

TEST_F(BillListFileTest, ASaveInPlaceGoesOutInOneWrite) {
  files_.addFile("bills.txt", " 5 \r\n" + std::string(1500, 'x') + "\r\n1\r\nN\r\n");
  files_.addLink("second.txt", "bills.txt");
  BillTable table = load();
  table.entries[0].paidFlag = "y";
  const std::string expected = billListBytes(table);
  list_->saveBillList(table);
  EXPECT_EQ(files_.contentOf("second.txt"), expected);
  EXPECT_EQ(files_.calls(Step::kInPlace), 1);
  EXPECT_EQ(files_.calls(Step::kReplace), 0);
}

// A save in place that fails part way puts the old bytes back: the list is as
// it was, as after any failed save. When the failed write had already made the
// file longer, putting the old list back shortens it, so it ends in a 1Ah.
struct InPlaceFailure {
  const char* what;
  std::function<void(FakeFileSystem&)> fail;
  ErrorNumber error;
  CallPosition position;
  bool endMarked = false;
};
void PrintTo(const InPlaceFailure& c, std::ostream* out) {
  *out << c.what;
}

class InPlaceFailureTest : public BillListFileTest,
                           public ::testing::WithParamInterface<InPlaceFailure> {};

TEST_P(InPlaceFailureTest, PutsTheOldListBack) {
  const InPlaceFailure& c = GetParam();
  files_.addFile("bills.txt", kCanonical);
  files_.addLink("second.txt", "bills.txt");
  const std::uint64_t inode = files_.factsOf("bills.txt")->inode;
  BillTable table = load();
  table.entries[0].paidFlag = "paid";  // a longer list
  c.fail(files_);
  const ProgramStop stop = stopOf([&] { list_->saveBillList(table); });
  EXPECT_EQ(stop.currentError, c.error);
  EXPECT_EQ(stop.position, c.position);
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical + (c.endMarked ? "\x1A" : ""));
  EXPECT_EQ(files_.factsOf("bills.txt")->inode, inode);
  EXPECT_EQ(files_.paths(), (std::vector<std::string>{"bills.txt", "second.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InPlaceFailureTest,
    ::testing::Values(
        InPlaceFailure{"a full disk as the list grows",
                       [](FakeFileSystem& files) { files.failAt(Step::kBlocks, ENOSPC); },
                       kDiskFull, site::kSaveEntry},
        InPlaceFailure{"a full quota",
                       [](FakeFileSystem& files) { files.failAt(Step::kBlocks, EDQUOT); },
                       kDiskFull, site::kSaveEntry},
        InPlaceFailure{"a failed write",
                       [](FakeFileSystem& files) { files.failAt(Step::kBlocks, EIO); },
                       kDeviceIoError, site::kSaveEntry},
        InPlaceFailure{"a failed cut or flush",
                       [](FakeFileSystem& files) { files.failAt(Step::kFinish, EIO); },
                       kDeviceIoError, site::kSaveClose, true},
        InPlaceFailure{"a full disk at the flush",
                       [](FakeFileSystem& files) { files.failAt(Step::kFinish, ENOSPC); },
                       kDiskFull, site::kSaveClose, true}),
    caseName<InPlaceFailure>);

// Written over in place, another program's new file would get our list, and
// on a failure our old bytes.
TEST_F(BillListFileTest, AListThatAnotherProgramReplacedIsNotWrittenOverInPlace) {
  files_.addFile("bills.txt", kCanonical);
  files_.addExtendedAttribute("bills.txt");
  BillTable table = load();
  table.entries[0].paidFlag = "y";
  files_.replaceBehindOurBack("bills.txt", " 6 \r\n");
  const ProgramStop stop = stopOf([&] { list_->saveBillList(table); });
  EXPECT_EQ(stop.currentError, kPermissionDenied);
  EXPECT_EQ(stop.position, site::kSaveOpen);
  EXPECT_EQ(files_.contentOf("bills.txt"), " 6 \r\n");
}

// A full disk sends the save in place; "Disk full" comes only when that fails
// too, with the old list put back.
TEST_F(BillListFileTest, AFullDiskThatTakesNoWriteInPlaceKeepsTheOldList) {
  struct Case {
    const char* what;
    Step renameStep;
    int renameErrno;
    Step inPlaceStep;
    CallPosition position;
  };
  for (const Case& c :
       {Case{"no new file, the list grows", Step::kCreate, ENOSPC, Step::kBlocks, site::kSaveEntry},
        Case{"no room for the new bytes, nor for the cut's flush", Step::kFinish, EDQUOT,
             Step::kFinish, site::kSaveClose}}) {
    SCOPED_TRACE(c.what);
    FakeFileSystem files;
    files.addFile("bills.txt", kCanonical);
    BillTable table;
    BillListFile list(files, table);
    table.entries[0].paidFlag = "paid";
    files.failAt(c.renameStep, c.renameErrno);
    files.failAt(c.inPlaceStep, ENOSPC, c.inPlaceStep == c.renameStep ? 2 : 1);
    const ProgramStop stop = stopOf([&] { list.saveBillList(table); });
    EXPECT_EQ(stop.currentError, kDiskFull);
    EXPECT_EQ(stop.position, c.position);
    // The put-back shortens a file that the failed write had already made longer: it
    // ends in the 1Ah that a list shortened in place keeps.
    EXPECT_EQ(files.contentOf("bills.txt"),
              kCanonical + (c.inPlaceStep == Step::kFinish ? "\x1A" : ""));
    EXPECT_EQ(files.paths(), std::vector<std::string>{"bills.txt"});
    EXPECT_EQ(files.calls(Step::kInPlace), 2);  // the write, and the old bytes put back
    EXPECT_EQ(files.openHandles(), 1U);  // the list stays open and locked until the run's end
  }
}

TEST_F(BillListFileTest, AFullBlockThatFailsShowsTheEntryPosition) {
  files_.addFile("bills.txt", " 5 \r\n" + std::string(600, 'x') + "\r\n1\r\nN\r\n");
  BillTable table = load();
  table.entries[0].paidFlag = "y";
  files_.failAt(Step::kBlocks, EFBIG);
  EXPECT_EQ(stopOf([&] { list_->saveBillList(table); }).position, site::kSaveEntry);
}

// Another program changed the list while the answers were given: a link
// re-pointed, another file put in its place, an edit, an append, the list
// removed. On either way of saving, nothing is written: the other program's
// change stays, the file the name leads to now is never written, and a list
// that has gone is not made again.
struct ChangeBehindOurBack {
  const char* what;
  std::function<void(FakeFileSystem&)> change;
  ErrorNumber error;
  std::function<void(const FakeFileSystem&)> expectAfter;
};
void PrintTo(const ChangeBehindOurBack& c, std::ostream* out) {
  *out << c.what;
}

class ChangeBehindOurBackTest : public ::testing::TestWithParam<ChangeBehindOurBack> {};

TEST_P(ChangeBehindOurBackTest, StopsAndWritesNothing) {
  const ChangeBehindOurBack& c = GetParam();
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "by rename");
    FakeFileSystem files;
    files.addFile("real.txt", kCanonical);
    files.addSymlink("bills.txt", "real.txt");
    files.addFile("victim.txt", "victim");
    if (inPlace) files.addLink("second.txt", "real.txt");
    BillTable table;
    BillListFile list(files, table);
    table.entries[0].paidFlag = "y";
    c.change(files);
    const ProgramStop stop = stopOf([&] { list.saveBillList(table); });
    EXPECT_EQ(stop.currentError, c.error);
    EXPECT_EQ(stop.position, site::kSaveOpen);
    EXPECT_EQ(files.contentOf("victim.txt"), "victim");
    c.expectAfter(files);
    if (inPlace) {
      EXPECT_EQ(files.calls(Step::kInPlace), 0);
    }
    for (const std::string& name : files.paths()) {
      EXPECT_FALSE(name.starts_with(temporaryPrefixFor("real.txt"))) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeBehindOurBackTest,
    ::testing::Values(
        ChangeBehindOurBack{
            "the link re-pointed to another file",
            [](FakeFileSystem& files) { files.addSymlink("bills.txt", "victim.txt"); },
            kPermissionDenied,
            [](const FakeFileSystem& files) {
              EXPECT_EQ(files.contentOf("real.txt"), kCanonical);
            }},
        ChangeBehindOurBack{
            "another file put in the target's place",
            [](FakeFileSystem& files) { files.replaceBehindOurBack("real.txt", "other"); },
            kPermissionDenied,
            [](const FakeFileSystem& files) { EXPECT_EQ(files.contentOf("real.txt"), "other"); }},
        ChangeBehindOurBack{"a bill appended",
                            [](FakeFileSystem& files) {
                              files.editBehindOurBack("real.txt", kCanonical + "Water,25,n\r\n");
                            },
                            kPermissionDenied,
                            [](const FakeFileSystem& files) {
                              EXPECT_EQ(files.contentOf("real.txt"), kCanonical + "Water,25,n\r\n");
                            }},
        ChangeBehindOurBack{
            "an edit that keeps the length",
            [](FakeFileSystem& files) { files.editBehindOurBack("real.txt", kPaid); },
            kPermissionDenied,
            [](const FakeFileSystem& files) { EXPECT_EQ(files.contentOf("real.txt"), kPaid); }},
        ChangeBehindOurBack{"the list removed",
                            [](FakeFileSystem& files) {
                              files.removeBehindOurBack("real.txt");
                              files.removeBehindOurBack("second.txt");
                            },
                            kPathNotFound,
                            [](const FakeFileSystem& files) {
                              EXPECT_EQ(files.contentOf("real.txt"), std::nullopt);
                            }}),
    caseName<ChangeBehindOurBack>);

// A name that changes kind while a question waits, and still leads to the
// loaded list: a link put in the list's place, a link's target moved and
// linked again, a link replaced by the file it led to. On either way of
// saving, the answer goes into the list behind the name, and every link stays
// a link.
TEST(BillListNameChangesKind, TheListBehindTheNameGetsTheAnswerAndEveryLinkStays) {
  struct Case {
    const char* what;
    const char* link;  // bills.txt's target at the load, or none
    std::function<void(FakeFileSystem&)> change;
    const char* list;  // the list's name after the change
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"the list moved and a link put in its place",
       nullptr,
       [](FakeFileSystem& files) {
         files.moveBehindOurBack("bills.txt", "real.txt");
         files.addSymlink("bills.txt", "real.txt");
       },
       "real.txt",
       {"bills.txt"}},
      {"the link's target moved and linked again",
       "a.txt",
       [](FakeFileSystem& files) {
         files.moveBehindOurBack("a.txt", "b.txt");
         files.addSymlink("a.txt", "b.txt");
       },
       "b.txt",
       {"a.txt", "bills.txt"}},
      {"the link replaced by its target",
       "a.txt",
       [](FakeFileSystem& files) { files.moveBehindOurBack("a.txt", "bills.txt"); },
       "bills.txt",
       {}},
  };
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ", by rename"));
      FakeFileSystem files;
      const std::string loaded = c.link ? c.link : "bills.txt";
      files.addFile(loaded, kCanonical);
      if (c.link) files.addSymlink("bills.txt", c.link);
      if (inPlace) files.addLink("second.txt", loaded);
      BillTable table;
      BillListFile list(files, table);
      table.entries[0].paidFlag = "y";
      c.change(files);
      list.saveBillList(table);
      EXPECT_EQ(files.contentOf(c.list), kPaid);
      EXPECT_FALSE(files.isSymlink(c.list));
      for (const std::string& link : c.links) EXPECT_TRUE(files.isSymlink(link)) << link;
      EXPECT_EQ(files.calls(Step::kInPlace), inPlace ? 1 : 0);
      if (inPlace) {
        EXPECT_EQ(files.contentOf("second.txt"), kPaid);
      }
    }
  }
}

// Write permission taken away while a question waits (the mode, or the owner,
// changed by root): on either way of saving, the list is refused as one that
// was read-only from the start, and nothing is written.
TEST(BillListMadeUnwritable, IsRefusedAsAReadOnlyListOnEitherWay) {
  const std::pair<const char*, std::function<void(FakeFileSystem&)>> changes[] = {
      {"mode 444", [](FakeFileSystem& files) { files.makeReadOnly("bills.txt"); }},
      {"owner root", [](FakeFileSystem& files) { files.setOwner("bills.txt", 0, 0); }},
  };
  for (const auto& [what, change] : changes) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(what) + (inPlace ? ", in place" : ", by rename"));
      FakeFileSystem files;
      files.addFile("bills.txt", kCanonical);
      if (inPlace) files.addLink("second.txt", "bills.txt");
      BillTable table;
      BillListFile list(files, table);
      table.entries[0].paidFlag = "y";
      change(files);
      const ProgramStop stop = stopOf([&] { list.saveBillList(table); });
      EXPECT_EQ(stop.currentError, kPathFileAccessError);
      EXPECT_EQ(stop.position, site::kSaveOpen);
      EXPECT_EQ(files.contentOf("bills.txt"), kCanonical);
      EXPECT_EQ(files.calls(Step::kReplace), 0);
      EXPECT_EQ(files.calls(Step::kInPlace), 0);
    }
  }
}

// With nothing to write, nothing is checked: another program's edit stays,
// and the run ends as it would have.
TEST_F(BillListFileTest, ASaveWithNothingToWriteChecksNothing) {
  files_.addFile("bills.txt", kCanonical);
  const BillTable table = load();
  files_.editBehindOurBack("bills.txt", kCanonical + "Water,25,n\r\n");
  list_->saveBillList(table);
  EXPECT_EQ(files_.contentOf("bills.txt"), kCanonical + "Water,25,n\r\n");
  EXPECT_EQ(files_.calls(Step::kCheck), 0);
}

// A list that may be written is locked exclusively through the handle that
// writes it; one that may only be read, shared, and its save is refused. The
// list is never held open for writing when the user may not write it.
TEST_F(BillListFileTest, TheLockFitsWhatTheUserMayDo) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    FakeFileSystem files;
    files.addFile("bills.txt", kCanonical);
    if (readOnly) files.makeReadOnly("bills.txt");
    BillTable table;
    BillListFile list(files, table);
    EXPECT_EQ(files.locksAsked(),
              std::vector<LockMode>{readOnly ? LockMode::kShared : LockMode::kExclusive});
    EXPECT_EQ(files.openHandles(), 1U);
    EXPECT_EQ(files.writableHandles(), readOnly ? 0U : 1U);
  }
}

// Only a lock that another run holds stops the load with "Permission denied";
// a device fault stops it as such; any other refusal means no lock here, and
// the run goes on: a writable list is saved, a read-only one is refused as
// ever at the save.
TEST_F(BillListFileTest, ARefusedLockIsNeverAFalsePermissionDenied) {
  struct Case {
    int errnoValue;
    bool readOnly;
    ErrorNumber loadError;  // kNormalEnd: loaded
    ErrorNumber saveError;  // kNormalEnd: saved
  };
  for (const Case& c : {Case{EBADF, false, kNormalEnd, kNormalEnd},
                        Case{EBADF, true, kNormalEnd, kPathFileAccessError},
                        Case{EACCES, false, kNormalEnd, kNormalEnd},
                        Case{EPERM, true, kNormalEnd, kPathFileAccessError},
                        Case{ENOLCK, true, kNormalEnd, kPathFileAccessError},
                        Case{EWOULDBLOCK, true, kPermissionDenied, kNormalEnd},
                        Case{EIO, false, kDeviceIoError, kNormalEnd}}) {
    SCOPED_TRACE(std::to_string(c.errnoValue) + (c.readOnly ? " read-only" : " writable"));
    FakeFileSystem files;
    files.addFile("bills.txt", kCanonical);
    if (c.readOnly) files.makeReadOnly("bills.txt");
    files.failAt(Step::kLock, c.errnoValue);
    BillTable table;
    if (c.loadError != kNormalEnd) {
      const ProgramStop stop = stopOf([&] { BillListFile list(files, table); });
      EXPECT_EQ(stop.currentError, c.loadError);
      EXPECT_EQ(stop.position, site::kLoadOpen);
      EXPECT_EQ(files.openHandles(), 0U);
      continue;
    }
    BillListFile list(files, table);
    table.entries[0].paidFlag = "y";
    EXPECT_EQ(stopNumberOf([&] { list.saveBillList(table); }), c.saveError);
    EXPECT_EQ(files.contentOf("bills.txt"), c.saveError == kNormalEnd ? kPaid : kCanonical);
  }
}

// The same save on a real directory, where the system gives the refusals.
class BillListOnDisk : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return directory_.path(name); }
  void write(const char* name, const std::string& bytes) const { directory_.write(name, bytes); }
  std::string contentOf(const char* name) const { return contentOfFile(path(name)); }
  std::vector<std::string> names() const { return directory_.names(); }
  // Loads, pays the first bill with a long answer and saves, in a child
  // process prepared by `prepare`; gives the error number of its stop, or 0.
  int saveInChild(const std::function<void()>& prepare) const {
    const pid_t child = fork();
    if (child == 0) {
      prepare();
      PosixFileSystem files;
      BillTable table;
      _exit(static_cast<int>(stopNumberOf([&] {
        BillListFile list(files, table, path("bills.txt"));
        table.entries[0].paidFlag = std::string(600, 'y');
        list.saveBillList(table);
      })));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScratchDirectory directory_;
};

TEST_F(BillListOnDisk, AFileSizeLimitIsADiskFullThatKeepsTheOldList) {
  write("bills.txt", kCanonical);
  const int error = saveInChild([] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(error, static_cast<int>(kDiskFull));
  EXPECT_EQ(contentOf("bills.txt"), kCanonical);
  EXPECT_EQ(names(), std::vector<std::string>{"bills.txt"});
}

TEST_F(BillListOnDisk, ALinkedListStaysALinkAndItsTargetIsRewritten) {
  write("real.txt", kCanonical);
  std::filesystem::create_symlink("real.txt", path("bills.txt"));
  EXPECT_EQ(saveInChild([] {}), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("bills.txt")));
  EXPECT_EQ(contentOf("real.txt"),
            " 5 \r\nPhone\r\n15\r\n" + std::string(600, 'y') + "\r\nRent\r\n1\r\ny\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"bills.txt", "real.txt"}));
}

TEST_F(BillListOnDisk, AReadOnlyListIsRefusedForAPlainUser) {
  write("bills.txt", kCanonical);
  // The directory is open to all (ScratchDirectory); the list only to be read.
  std::filesystem::permissions(
      path("bills.txt"), std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  const int error = saveInChild([] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
  });
  EXPECT_EQ(error, static_cast<int>(kPathFileAccessError));
  EXPECT_EQ(contentOf("bills.txt"), kCanonical);
  EXPECT_EQ(names(), std::vector<std::string>{"bills.txt"});
}

}  // namespace
}  // namespace tallimer
