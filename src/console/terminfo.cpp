#include "console/terminfo.h"

#include <unistd.h>

// Apart from everything else: the terminfo header defines macros named after
// every capability (lines, columns, bell, ...).
#include <curses.h>
#include <term.h>

namespace tallimer {

bool terminfoSaysBackgroundColourErase(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // With a place for its result, setupterm reports instead of printing or exiting.
  int found = 0;
  if (setupterm(name, STDOUT_FILENO, &found) != OK || found != 1) return false;
  const bool erases = tigetflag("bce") == 1;
  del_curterm(cur_term);
  return erases;
}

}  // namespace tallimer
