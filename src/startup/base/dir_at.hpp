// Reaching a directory below another one's descriptor, one name at a time,
// so that a directory on the way that someone swapped for a symbolic link
// is not followed unless its owner may be trusted.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "startup/base/directory.hpp"
#include "startup/base/error.hpp"

namespace startup::base {

// What a walk does with a symbolic link on its way.
enum class Links {
  Refused,  // never followed
  // Followed when root or this process's effective user owns it, the rule
  // the kernel applies to protected links: another user cannot plant one
  // that the program follows, while a link that an integrator made (a log
  // directory on another partition) works. The check and the following are
  // one act: the link is held open itself while its owner is checked and
  // its text read, and the directory opened is the one that text names,
  // whatever link is put at the name meanwhile. The text is walked by the
  // same rule, a name at a time from the link's directory (or from "/"),
  // ".." taken as the parent of the directory reached: a link it leads to
  // is followed only when trusted too, never made when missing, and a walk
  // follows at most 40 links.
  Trusted,
  // Followed wherever it points, as opening the path would.
  Followed,
};

struct WalkOptions {
  Links links = Links::Refused;
  // Missing directories are made with mode, reduced by the umask and never
  // writable by others.
  bool create = false;
  mode_t mode = 0777;
  // A directory made is durable: its parent is synced after the making.
  bool syncMade = false;
};

// Whether a walk may follow a link that uid owns.
bool TrustedOwner(uid_t uid);

// Opens the directory relative (names separated by "/"; "." and empty names
// are skipped, ".." is refused) below the directory from, close-on-exec,
// one name at a time, never following a link unless options allow it. An
// empty relative opens from's directory anew. The directory reached is
// named by from's path joined to relative. Errors name from by its path,
// and carry errno: "open <from>/<names>: <reason>",
// "mkdir <from>/<names>: <reason>", or, for a link refused,
// "open <path>: a link owned by user <uid>, not followed" (ELOOP), where
// the path of a name reached through a link is the link's text joined to
// the link's directory.
Result<Directory> OpenDirAt(const Directory& from, std::string_view relative, const WalkOptions& options = {});

// Calls each with the name and readdir's type (DT_UNKNOWN where the file
// system does not say) of every entry of the directory dir but "." and
// "..", in the order the directory gives them. Errors name dir by its path.
Error EachEntry(const Directory& dir, const std::function<void(std::string_view name, unsigned char type)>& each);

// The names of path below root, or false when path does not lie below root
// by plain names (a ".." or an empty name on the way, another prefix).
// root itself gives an empty relative.
bool RelativeBelow(std::string_view root, std::string_view path, std::string& relative);

}  // namespace startup::base
