#pragma once
// Music texts of the tune layer's own tests, apart from the program's alert so
// that a change to the alert leaves them as they are.

namespace tallimer {

// Two sixty-fourth notes at tempo 75, 30 ticks each, played in the background.
constexpr char kTwoShortNotes[] = "MBt75MLL64O5ef#";

}  // namespace tallimer
