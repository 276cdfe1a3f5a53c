#pragma once
// The program's own sequence: banner, date, the bill cycle, a clear screen.

namespace tallimer {

class Console;
class FileSystem;
class TunePlayer;

// Returns when the run is complete; a failure beneath it stops the run instead.
void runReminder(Console& console, TunePlayer& tune, FileSystem& files);

}  // namespace tallimer
