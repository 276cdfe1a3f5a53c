#pragma once
// The byte 1Ah (Ctrl-Z) ends the data of a list: reading stops at the first
// one, and whatever follows it is no part of the list.

namespace tallimer {

inline constexpr char kEndOfData = '\x1A';

}  // namespace tallimer
