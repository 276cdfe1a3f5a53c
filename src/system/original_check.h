#pragma once
// The looks at the loaded file that checkOriginal makes, and that
// replaceByRename makes again around its exchange or rename. Each gives 0,
// ENOENT when the name leads nowhere, kNotTheOriginal when it leads to
// another file or the file holds other bytes, or the errno of a refusal.
// Private to src/system; no part of the file seam.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "system/file_calls.h"

namespace tallimer {

// Whether `path` itself, never followed if it is a link, is the file `opened`
// (a link there is another file).
int isItself(const char* path, const struct stat& opened);

// Whether `name`, resolved as it stands now, leads to the file `opened`, which
// a replacement would then reach as `target`. The file is looked at itself,
// so that a link put in its place is never taken for it.
int leadsNowTo(const std::string& name, const struct stat& opened, PathBuffer& target);

// Whether `name` still leads to the file `opened` by way of `target`, the path
// that the replacement reaches: a name that leads there by another way now
// (moved again during the save) counts as leading to another file.
int stillLeadsTo(const std::string& name, const std::string& target, const struct stat& opened);

// Whether the open file holds exactly `bytes`, read again through it; `seen`
// is what it was as the reading began.
int holdsBytes(int fd, std::string_view bytes, struct stat& seen);
int holdsBytes(int fd, std::string_view bytes);

// Whether the open file still has the size and change time `seen`: a write
// since changes the one or the other.
int unchangedSince(int fd, const struct stat& seen);

}  // namespace tallimer
