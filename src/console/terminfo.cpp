#include "console/terminfo.h"

#include <dlfcn.h>
#include <unistd.h>

// Apart from everything else: the terminfo header defines macros named after
// every capability (lines, columns, bell, ...). Only its declarations are used.
#include <curses.h>
#include <term.h>

namespace tallimer {
namespace {

template <typename Function>
Function* symbol(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}

}  // namespace

bool terminfoSaysBackgroundColourErase(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  // Loaded only here, for a terminal: a run into a file or a pipe maps the C
  // library alone, and starts as fast. Never unloaded, so that what the library
  // keeps for itself stays where it left it.
  void* library = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const auto setUp = symbol<decltype(setupterm)>(library, "setupterm");
  const auto flag = symbol<decltype(tigetflag)>(library, "tigetflag");
  const auto makeCurrent = symbol<decltype(set_curterm)>(library, "set_curterm");
  const auto release = symbol<decltype(del_curterm)>(library, "del_curterm");
  if (!setUp || !flag || !makeCurrent || !release) return false;
  // With a place for its result, setupterm reports instead of printing or exiting.
  int found = 0;
  if (setUp(name, STDOUT_FILENO, &found) != OK || found != 1) return false;
  const bool erases = flag("bce") == 1;
  release(makeCurrent(nullptr));
  return erases;
}

}  // namespace tallimer
