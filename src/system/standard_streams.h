#pragma once
// Descriptors 0, 1 and 2 are standard input, output and error, open or not:
// whatever a program opens while one of them is closed takes its number, and
// is then read as the keyboard or written with the screen.

namespace tallimer {

// Opens each closed one of the three on /dev/null: for reading for standard
// input, for writing for the other two. Gives false, with the rest left as
// they were, when /dev/null cannot be opened.
bool openClosedStandardStreams();

// `fd` itself when it is above 2 (or -1); otherwise the lowest free descriptor
// above 2, which takes its place (close-on-exec), and -1 with errno set when
// there is none. Either way the descriptor below 3 is closed.
int aboveStandardStreams(int fd);

}  // namespace tallimer
