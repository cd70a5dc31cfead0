// Not API: part of the logging library's machinery, not installed.
// The latest link: made under a new name beside its place and renamed over
// it, so that a reader finds the old link or the new one at every moment.
#pragma once

#include <string>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"

namespace startup::log::internal {

// Makes the entry leaf of the directory dir a symbolic link holding
// target, replacing whatever stands there: the link is made under a new
// name and renamed over leaf; an empty directory at leaf, which a rename
// cannot replace, is removed first. A link that holds target already is
// left as it is. linkPath names the link in errors ("symlink <target>
// <linkPath>: <reason>"). Gives whether the directory changed.
base::Result<bool> forceCreateSymlinkAt(const base::Directory& dir, const std::string& leaf, const std::string& target,
                                        const std::string& linkPath);

}  // namespace startup::log::internal
