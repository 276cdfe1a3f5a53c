#pragma once
// What the terminal description of a terminal type says, through the terminfo library.

namespace tallimer {

// The flag "bce" (background colour erase) of terminal type `name`: whether an
// erase fills cells with the current background colour. False for a null, empty
// or unknown name, and without the library (libtinfo.so.6, loaded at the first
// call). Writes nothing; the library's globals are set and freed again, so call
// it only where no other thread uses the library.
bool terminfoSaysBackgroundColourErase(const char* name);

}  // namespace tallimer
