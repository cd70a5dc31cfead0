// Not API: part of the logging library's machinery, not installed.
// Deleting a recorded log file, and only that file: it is reached from the
// log directory without following a link on the way, and deleted only
// while it is still the file that was recorded.
#pragma once

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"
#include "startup/log/log_files.hpp"

namespace startup::log::internal {

// Deletes the file that file names, which lies below root (the log
// directory, named by its path). Each directory on the way down is opened
// without following a link, the last name is looked at without following
// it, and it is unlinked only when its device and inode are the record's.
// Gives back:
//  - no error when the file was deleted, or when the record has no
//    identity (a file that was never made): nothing is deleted then;
//  - "remove <path>: <reason>" when the file is gone, or a directory on its
//    way is gone or is no directory any more (a link put in its place), or
//    root is not open, or the unlink fails;
//  - "remove <path>: not the file recorded, left in place" when another
//    file stands at the name, or the path does not lie below root.
base::Error removeRecorded(const base::Directory& root, const logFileInfo& file);

}  // namespace startup::log::internal
