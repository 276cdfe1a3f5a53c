/* The floor of a quiet run: the system calls that tallimer makes for a list
 * with nothing due and nothing to rewrite, in the same order and with the same
 * flags, and nothing else. No parsing, no screen, no C++ runtime. bench/run
 * builds it with the same hardening flags as tallimer and times the two side
 * by side; whatever tallimer costs above it is its own work.
 *
 * Run in the directory that holds bills.txt, with standard output redirected. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#define LIST "bills.txt"
/* What the save's leftover scan looks for: the names its new files are given. */
#define LEFTOVER_PREFIX "." LIST ".new-"
/* The list's read limit, far above any real list. */
#define LIST_LIMIT 65536

static char list[LIST_LIMIT + 512];

int main(void) {
  /* The standard streams, all open here: none is to be opened on /dev/null. */
  for (int stream = 0; stream < 3; ++stream) {
    if (fcntl(stream, F_GETFD) == -1) return 1;
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  /* Standard error, then the console's two ends. */
  int terminal = isatty(STDERR_FILENO);
  terminal |= isatty(STDOUT_FILENO);
  terminal |= isatty(STDIN_FILENO);

  /* The date, in the local time zone. */
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);

  /* The load: open for reading, facts, open again for reading and writing
   * through the descriptor's own entry under /proc in its place, lock, the
   * name's target, the same-file check, the leftover scan. */
  const int opened = open(LIST, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened == -1) return 1;
  struct stat facts;
  if (fstat(opened, &facts) == -1 || !S_ISREG(facts.st_mode)) return 1;
  if (flistxattr(opened, NULL, 0) > 0) return 1;
  char own[32];
  snprintf(own, sizeof own, "/proc/self/fd/%d", opened);
  const int fd = open(own, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) return 1;
  close(opened);
  if (flock(fd, LOCK_EX | LOCK_NB) == -1) return 1;
  struct stat link;
  if (lstat(LIST, &link) == -1 || S_ISLNK(link.st_mode)) return 1;
  struct stat again;
  struct stat named;
  if (fstat(fd, &again) == -1 || stat(LIST, &named) == -1) return 1;
  if (again.st_dev != named.st_dev || again.st_ino != named.st_ino) return 1;
  DIR* directory = opendir(".");
  if (directory == NULL) return 1;
  int leftovers = 0;
  for (const struct dirent* entry; (entry = readdir(directory)) != NULL;) {
    leftovers += strncmp(entry->d_name, LEFTOVER_PREFIX, sizeof LEFTOVER_PREFIX - 1) == 0;
  }
  closedir(directory);

  /* 512-byte reads to the end. */
  size_t size = 0;
  for (ssize_t got; size <= LIST_LIMIT && (got = read(fd, list + size, 512)) != 0; size += got) {
    if (got == -1) return 1;
  }

  /* The save of an unchanged list, opened for writing already: the
   * permission as it stands now, by an open for writing through /proc again,
   * and the close that ends the lock. */
  snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  const int writable = open(own, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (writable == -1) return 1;
  close(writable);
  close(fd);

  /* The banner and the date, in one write. */
  char banner[256];
  const int length = snprintf(banner, sizeof banner,
                              "Tallimer\r\nby\r\nQuillfen Software\r\nBox 472\r\n"
                              "Vorlanth Bend, Qx, 00000\r\n555-555-0147\r\n\r\n"
                              "The Date is %02d-%02d-%04d ...\r\n",
                              local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  if (length <= 0 || write(STDOUT_FILENO, banner, (size_t)length) != length) return 1;
  return terminal || leftovers || size == 0;
}
