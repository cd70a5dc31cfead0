// A log file as the file target records it for retention: its path, the
// time it counts by, and which file it is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace startup::log {

// Which file a record names: its device and inode, as opposed to whatever
// stands at its path later.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file st describes.
inline FileId fileIdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// One recorded log file.
struct logFileInfo {
  std::string Path;
  std::int64_t MTime = 0;  // nanoseconds since the Unix epoch
  // The file recorded: from the scan's look at it, or from the descriptor
  // of a file the target opened or renamed to a backup. None for a file
  // that was never made (a creation or a rename that failed).
  std::optional<FileId> Id = std::nullopt;
};

}  // namespace startup::log
