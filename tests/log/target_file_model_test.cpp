// The file target against a small model, with random sequences. Each seed
// makes one sequence: settings (file name, MaxBytes, BackupCount, time zone,
// files already there) and operations (single lines, bursts handed over as
// one batch, the clock moved forward up to days or back down to 1970, the
// log directory removed, made read-only, replaced by a file or restored,
// a link, a second name of a file outside or a FIFO planted at the name of
// the next file and removed again, and reopening: the end-of-stream marker
// and Close, then Open). A planted name is a disk that refuses that file. The
// sequence drives a real FileTarget in a fresh temporary directory, with a
// fake clock, in a forked child. Every line carries a unique increasing
// number and random padding. After every step:
//   0. the child runs to its end: no crash, no sanitizer report;
//   1. every call returns within 10 s;
//   2. nothing changes outside the log area (the target's files, backups,
//      link and dated directories), beside or above the log directory;
//   3. the records stay bounded (see checkBounds for the exact bound);
//   4. no line is in two places;
//   5. lines are whole and keep their order within a file;
//   6. files are only appended to or deleted whole, and only by retention;
//      the step's lines are kept, in the current file or its backups,
//      unless retention, a refusing disk or a file deleted from under the
//      target explains it (see checkKept);
//   7. the files kept stay within BackupCount (see checkBounds);
//   8. the latest link points at the file being written;
//   9. each line lost to a failure is reported once, and nothing is
//      reported while nothing fails (see checkReports);
//  10. a file switched for size holds no more than MaxBytes and the line
//      that crossed it (see checkSize).
// A failing sequence is shrunk (chunks of operations, single operations,
// files already there, shorter bursts), each candidate run in a fresh child
// and directory, and the smallest one that still breaks the same invariant
// is printed with its seed, its settings and a trace of every step.
//
// Each run begins at a fresh seed drawn from std::random_device, so that
// runs over time explore new sequences; it prints that seed first, and a
// failing seed's report names the seed that replays it.
//
// Environment:
//   STARTUP_MODEL_SEED=<n>        run seed n alone and print every step
//   STARTUP_MODEL_FIRST_SEED=<n>  begin at seed n instead of a drawn one
//   STARTUP_MODEL_SEEDS=<n>       run n seeds (default 500), from seed 1
//                                 unless STARTUP_MODEL_FIRST_SEED is set
//   STARTUP_MODEL_SECONDS=<s>     start no seed after s seconds (default 20;
//                                 unlimited when only STARTUP_MODEL_SEEDS is set)
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "startup/log/target_file.hpp"
#include "support/fake_clock.hpp"
#include "support/model.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace startup::log {
namespace {

namespace model = testing::model;
using model::Rng;
using testing::FakeClock;
using testing::ScopedTz;
using testing::SetImmutable;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kYear = 365 * kDay;
constexpr std::int64_t kLatest = 4'102'444'800 * kSecond;  // 2100-01-01: the clock stays before it
constexpr std::int64_t kCallBound = 10 * kSecond;          // invariant 1

const char* const kInvariants[] = {
    "the sequence runs: no crash, no sanitizer report, Open succeeds",
    "every call returns within 10 s",
    "nothing is created, renamed or deleted outside the log area",
    "the records stay bounded",
    "no line is written twice",
    "lines are whole and keep their order within a file",
    "every line written is kept where it belongs, apart from what retention deletes",
    "the files kept stay within BackupCount",
    "the latest link points at the file being written",
    "each line lost to a failure is reported once, and nothing is reported while nothing fails",
    "no file grows beyond MaxBytes before it is switched, but for the line that crossed it",
};

// ---- Settings and operations ----

enum class Naming { Plain, Dated, DatedDirs, LongName, PercentDir, BraceDir };

struct OldFile {
  std::int64_t at = 0;  // the moment whose name it carries
  bool backup = false;  // a backup of that name, taken at that moment
  std::string content;
  std::int64_t mtime = 0;
};

struct Settings {
  std::uint64_t seed = 0;
  Naming naming = Naming::Plain;
  int longLen = 0;  // LongName: the length of the file's own name
  long backupCount = 0;
  std::int64_t maxBytes = 0;
  int maxPad = 0;  // a line carries up to this many padding characters
  std::string tz;
  std::int64_t start = 0;  // the clock at the beginning, in ns since the epoch
  std::vector<OldFile> old;
};

enum class Kind {
  Line,
  Burst,
  Forward,
  NearMidnight,
  Back,
  RemoveDir,
  ReadOnlyDir,
  FileDir,
  RestoreDir,
  Reopen,
  Plant,
  Unplant
};

// What another user plants at the name of a file the target is about to
// begin.
enum class Plant { LinkOutside, DanglingLink, HardLink, Fifo };

struct Op {
  Kind kind = Kind::Line;
  std::int64_t arg = 0;   // Burst: lines; Forward, Back: ns; NearMidnight: ms before midnight; Plant: a Plant
  std::uint32_t pad = 0;  // Line, Burst: draws the padding of its lines
};

struct Sequence {
  Settings settings;
  std::vector<Op> ops;
};

// Where a naming puts things, relative to the test's directory.
struct Layout {
  std::string fileName;  // as configured
  std::string format;    // strftime format giving the current file's name
  std::string logDir;    // the directory the test removes, protects or replaces
  std::string link;      // the default latest link; "" when the target cannot make it
  std::string prefix;    // the area below logDir: names beginning with it, or every name but notes.txt if ""
};

Layout layoutOf(const Settings& s) {
  switch (s.naming) {
    case Naming::Plain: return {"logs/app.log", "logs/app.log", "logs", "logs/app.latest.log", "app."};
    case Naming::Dated:
      return {"logs/app_{date:20060102}.log", "logs/app_%Y%m%d.log", "logs", "logs/app_latest.log", "app_"};
    case Naming::DatedDirs: return {"logs/{date:2006\\01\\02}.log", "logs/%Y/%m/%d.log", "logs", "logs/latest.log", ""};
    case Naming::LongName: {
      const std::string base(static_cast<std::size_t>(s.longLen - 4), 'n');
      return {"logs/" + base + ".log", "logs/" + base + ".log", "logs", "logs/" + base + ".latest.log", base + "."};
    }
    case Naming::PercentDir:
      return {"a%vb/logs/app_{date:20060102}.log", "a%%vb/logs/app_%Y%m%d.log", "a%vb/logs", "a%vb/logs/app_latest.log",
              "app_"};
    case Naming::BraceDir:
      // The first placeholder is the date: the year names a directory, the
      // second placeholder is text, and the default link lies in a
      // directory "latest" that nothing makes.
      return {"logs/{date:2006}/app_{date:20060102}.log", "logs/%Y/app_{date:20060102}.log", "logs", "", ""};
  }
  return {};
}

const char* namingText(Naming n) {
  switch (n) {
    case Naming::Plain: return "plain";
    case Naming::Dated: return "dated";
    case Naming::DatedDirs: return "dated directories";
    case Naming::LongName: return "long name";
    case Naming::PercentDir: return "directory with %v";
    case Naming::BraceDir: return "directory with {date:";
  }
  return "?";
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

std::string localText(std::int64_t ns, const char* format) {
  const std::time_t secs = static_cast<std::time_t>(floorDiv(ns, kSecond));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[600];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string utcText(std::int64_t ns) {
  const std::time_t secs = static_cast<std::time_t>(floorDiv(ns, kSecond));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char frac[32];
  std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>((ns - floorDiv(ns, kSecond) * kSecond) / kMs));
  return std::string(buf, n) + frac;
}

// The current file's name at a moment (the time zone set).
std::string nameAt(const Layout& l, std::int64_t ns) { return localText(ns, l.format.c_str()); }

std::string backupSuffix(std::int64_t ns) {
  char frac[32];
  std::snprintf(frac, sizeof frac, "%05lld", static_cast<long long>((ns - floorDiv(ns, kSecond) * kSecond) / 10'000));
  return "." + localText(ns, "%Y%m%d%H%M%S") + "." + frac;
}

// name without its backup suffix ("." fourteen or more digits "." five digits).
std::string baseOf(const std::string& name) {
  auto digits = [&](std::size_t from, std::size_t to) {
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from), name.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t n = name.size();
  if (n < 21 || !digits(n - 5, n) || name[n - 6] != '.') return name;
  std::size_t i = n - 6;
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (n - 6 - i < 14 || i == 0 || name[i - 1] != '.') return name;
  return name.substr(0, i - 1);
}

std::string durationText(std::int64_t ns) {
  std::string out;
  auto take = [&](std::int64_t unit, const char* suffix) {
    if (ns >= unit) {
      out += std::to_string(ns / unit) + suffix;
      ns %= unit;
    }
  };
  take(kDay, "d");
  take(kHour, "h");
  take(kMinute, "m");
  take(kSecond, "s");
  take(kMs, "ms");
  return out.empty() ? "0ms" : out;
}

// The clock after op (the time zone set).
std::int64_t clockAfter(std::int64_t now, const Op& op) {
  switch (op.kind) {
    case Kind::Forward: return std::min(kLatest, now + op.arg);
    case Kind::Back: return std::max<std::int64_t>(0, now - op.arg);
    case Kind::NearMidnight: {
      const std::time_t secs = static_cast<std::time_t>(floorDiv(now, kSecond));
      std::tm tm{};
      localtime_r(&secs, &tm);
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      tm.tm_mday += 1;
      tm.tm_isdst = -1;
      const std::int64_t target = static_cast<std::int64_t>(std::mktime(&tm)) * kSecond - op.arg * kMs;
      return target > now ? std::min(kLatest, target) : now;
    }
    default: return now;
  }
}

std::string opText(const Op& op) {
  switch (op.kind) {
    case Kind::Line: return "line";
    case Kind::Burst: return "burst of " + std::to_string(op.arg) + " lines";
    case Kind::Forward: return "clock +" + durationText(op.arg);
    case Kind::NearMidnight: return "clock to " + std::to_string(op.arg) + "ms before the next local midnight";
    case Kind::Back: return "clock -" + durationText(op.arg);
    case Kind::RemoveDir: return "remove the log directory (rm -rf)";
    case Kind::ReadOnlyDir: return "make the log directory read-only (0555, immutable)";
    case Kind::FileDir: return "replace the log directory by a plain file";
    case Kind::RestoreDir: return "restore the log directory (writable; made anew and empty if gone)";
    case Kind::Reopen: return "reopen (end-of-stream marker and Close, then Open)";
    case Kind::Plant: {
      const char* what[] = {"a link to a file outside", "a link to a name outside that does not exist",
                            "a second name of a file outside", "a FIFO"};
      return std::string("plant ") + what[op.arg] + " at the next day's file name, or at the current one if free";
    }
    case Kind::Unplant: return "remove what was planted";
  }
  return "?";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

std::string oldFileName(const Layout& l, const OldFile& f) {
  return nameAt(l, f.at) + (f.backup ? backupSuffix(f.at) : "");
}

std::string settingsText(const Settings& s) {
  ScopedTz tz(s.tz.c_str());
  const Layout l = layoutOf(s);
  std::string out = "  file name " + l.fileName + " (" + namingText(s.naming) + ")\n";
  out += "  BackupCount " + std::to_string(s.backupCount) + ", MaxBytes " + std::to_string(s.maxBytes) +
         ", padding up to " + std::to_string(s.maxPad) + "\n";
  out += "  TZ " + s.tz + ", clock at " + utcText(s.start) + " UTC (" + localText(s.start, "%Y-%m-%d %H:%M:%S") +
         " local)\n";
  for (const OldFile& f : s.old) {
    out += "  already there: " + oldFileName(l, f) + " " + quoted(f.content) + ", mtime " + utcText(f.mtime) + "\n";
  }
  return out;
}

std::string opsText(const Settings& s, const std::vector<Op>& ops) {
  ScopedTz tz(s.tz.c_str());
  std::string out;
  std::int64_t now = s.start;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ". " + opText(ops[i]);
    const std::int64_t next = clockAfter(now, ops[i]);
    if (next != now || ops[i].kind == Kind::Forward || ops[i].kind == Kind::Back || ops[i].kind == Kind::NearMidnight) {
      out += "  -> " + localText(next, "%Y-%m-%d %H:%M:%S") + " local";
    }
    now = next;
    out += "\n";
  }
  return out;
}

// ---- The generator ----

Sequence generate(std::uint64_t seed) {
  Rng r(seed * 0x2545F4914F6CDD1DULL);
  Sequence q;
  Settings& s = q.settings;
  s.seed = seed;
  s.naming = static_cast<Naming>(r.Weighted({3, 4, 2, 1, 1, 1}));
  // Up to the longest name whose backups' names fit in 255 bytes; longer
  // ones are refused at the opening.
  const int longLens[] = {200, 220, 230, 233, 234};
  s.longLen = longLens[r.Between(0, 4)];
  s.backupCount = static_cast<long>(r.Between(0, 3));
  switch (r.Weighted({2, 2, 3, 2})) {
    case 0: s.maxBytes = 0; break;
    case 1: s.maxBytes = r.Between(1, 30); break;
    case 2: s.maxBytes = r.Between(30, 400); break;
    default: s.maxBytes = std::int64_t{1} << 30; break;
  }
  const int pads[] = {0, 8, 40, 200};
  s.maxPad = pads[r.Between(0, 3)];
  const char* zones[] = {"UTC0", "XYZ-14", "ABC+11", "CET-1CEST,M3.5.0,M10.5.0/3", "IST-5:30"};
  s.tz = zones[r.Between(0, 4)];
  s.start = r.Weighted({1, 3}) == 0 ? r.Between(0, kLatest - 30 * kDay)
                                    : r.Between(50 * kYear, 60 * kYear);  // about 2020 to 2030
  const int oldFiles = static_cast<int>(r.Weighted({3, 1, 1, 1, 1}));
  for (int i = 0; i < oldFiles; ++i) {
    OldFile f;
    f.at = std::max<std::int64_t>(0, s.start - r.Between(0, 3) * kDay - r.Between(0, kDay));
    f.backup = r.Weighted({2, 1}) == 1;
    const char* contents[] = {"", "old 1\nold 2\n", "old 1\nold torn"};
    f.content = contents[r.Between(0, 2)];
    f.mtime = r.Between(0, kLatest);
    s.old.push_back(f);
  }
  const std::int64_t count = r.Between(5, 60);
  for (std::int64_t i = 0; i < count; ++i) {
    Op op;
    op.kind = static_cast<Kind>(r.Weighted({24, 14, 16, 5, 7, 4, 4, 3, 9, 8, 3, 3}));
    op.pad = static_cast<std::uint32_t>(r.Next());
    const std::int64_t units[] = {kMs, kSecond, kMinute, kHour, kDay};
    switch (op.kind) {
      case Kind::Burst: op.arg = r.Between(2, 25); break;
      case Kind::Forward: op.arg = r.Between(1, 59) * units[r.Between(0, 4)]; break;
      case Kind::NearMidnight: op.arg = r.Between(1, 2000); break;
      case Kind::Plant: op.arg = r.Between(0, 3); break;
      case Kind::Back: {
        const std::int64_t backUnits[] = {kSecond, kMinute, kHour, kDay, kYear};
        op.arg = r.Between(1, 59) * backUnits[r.Between(0, 4)];
        break;
      }
      default: break;
    }
    q.ops.push_back(op);
  }
  return q;
}

// ---- What is on disk ----

struct FileState {
  ino_t ino = 0;
  std::int64_t mtime = 0;
  std::string content;
  std::vector<std::int64_t> nums;  // the target's lines, in file order
};

struct Snapshot {
  std::map<std::string, FileState> files;      // regular files in the log area, below the log directory
  std::map<std::string, std::string> outside;  // everything else: its kind and content
};

// Each line of the target found on disk, and the file it is in.
using Places = std::unordered_map<std::int64_t, std::string>;

struct Failure {
  int invariant = 0;
  std::string text;
};

// ---- The child: one sequence against a real target ----

class Model {
 public:
  Model(const Sequence& q, std::string dir, bool verbose, model::Watch* watch)
      : s_(q.settings), ops_(q.ops), l_(layoutOf(q.settings)), dir_(std::move(dir)), verbose_(verbose), watch_(watch) {}

  // 0 when every invariant held; otherwise prints "FAIL <invariant> <text>"
  // and gives 1.
  int Run() {
    ScopedTz tz(s_.tz.c_str());
    std::optional<Failure> f = runAll();
    if (f) model::ReportFailure(f->invariant, f->text);
    return f ? 1 : 0;
  }

 private:
  static void say(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(1, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

  void write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    FILE* f = std::fopen(path(rel).c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  void setUp() {
    // Bystanders beside and above the log directory, and one inside it.
    const std::string parent = l_.logDir == "logs" ? "" : "a%vb/";
    for (const char* rel : {"parent.txt", "logs.log", "app.log", "app_latest.log", "latest.log"})
      write(rel, "bystander\n");
    for (const char* rel : {"logs2/app.log", "logs2/app_20240115.log", "logs2/2024/01/15.log",
                            "logs2/app.log.20240115103045.12345", "logs.log"}) {
      write(parent + rel, "bystander\n");
    }
    std::filesystem::create_directories(path(l_.logDir));
    write(l_.logDir + "/notes.txt", "bystander\n");
    for (const OldFile& f : s_.old) {
      const std::string rel = oldFileName(l_, f);
      write(rel, f.content);
      testing::SetMTime(path(rel), f.mtime);
    }
  }

  std::optional<Failure> runAll() {
    setUp();
    setClock(s_.start);
    t_ = std::make_shared<FileTarget>();
    t_->FileName = path(l_.fileName);
    t_->BackupCount = s_.backupCount;
    t_->MaxBytes = s_.maxBytes;
    t_->Now = clock_.Fn();
    const Snapshot before = snapshot();
    base::Error err;
    call(-1, [&] { err = t_->Open(errors_); });
    if (err) return Failure{0, "Open: " + err.Text()};
    scanned_ = t_->CountFiles();
    // The scan keeps BackupCount files; the file begun at the first line
    // joins them (the current file of an undated name, which the scan leaves
    // out, is there already).
    slack_ = 1;
    if (verbose_) say("open: " + std::to_string(scanned_) + " files recorded\n" + stateText());
    Snapshot after = snapshot();
    Facts opening;
    opening.atOpen = true;
    if (auto f = check(before, after, opening)) return f;
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      if (auto f = step(static_cast<int>(i), ops_[i])) {
        f->text = "step " + std::to_string(i + 1) + " (" + opText(ops_[i]) + "): " + f->text;
        return f;
      }
    }
    return std::nullopt;
  }

  template <class F>
  void call(int step, F&& f) {
    model::Watch::Call running(*watch_, step);
    f();
  }

  std::string lineText(std::int64_t n, std::uint32_t padSeed, std::int64_t k) {
    Rng r(padSeed + static_cast<std::uint64_t>(k) * 7919);
    const auto pad = static_cast<std::size_t>(r.Between(0, s_.maxPad));
    if (padOf_.size() <= static_cast<std::size_t>(n)) padOf_.resize(static_cast<std::size_t>(n) + 1);
    padOf_[static_cast<std::size_t>(n)] = pad;
    return "#" + std::to_string(n) + ":" + std::string(pad, 'x');
  }

  void setClock(std::int64_t ns) {
    now_ = ns;
    clock_.Set(base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(std::chrono::nanoseconds(ns))));
  }

  std::optional<Failure> step(int i, const Op& op) {
    if (verbose_) say("\nstep " + std::to_string(i + 1) + ": " + opText(op) + "\n");
    switch (op.kind) {
      case Kind::Forward:
      case Kind::Back:
      case Kind::NearMidnight:
        setClock(clockAfter(now_, op));
        if (verbose_) say("  clock " + utcText(now_) + " UTC, " + localText(now_, "%Y-%m-%d %H:%M:%S %Z") + "\n");
        return std::nullopt;
      case Kind::RemoveDir:
      case Kind::FileDir:
      case Kind::RestoreDir:
      case Kind::ReadOnlyDir: changeDir(op.kind); return std::nullopt;
      case Kind::Plant: plant(static_cast<Plant>(op.arg)); return std::nullopt;
      case Kind::Unplant: unplant(); return std::nullopt;
      case Kind::Line:
      case Kind::Burst:
      case Kind::Reopen: return callTarget(i, op);
    }
    return std::nullopt;
  }

  // A step that calls the target: the facts before it, the call, the
  // bookkeeping of what the target may have done, and the checks.
  std::optional<Failure> callTarget(int i, const Op& op) {
    const std::int64_t sec = floorDiv(now_, kSecond);
    Facts x;
    x.expected = nameAt(l_, now_);
    x.diskWorks = canWrite(x.expected) && !planted_.count(x.expected);
    x.explainedRemoval = removedPending_ && lastLineSecond_ == sec;
    x.removedBefore = removedPending_;
    const std::size_t printedBefore = errors_->String().size();
    // Whether the target begins a file without switching (it has none open,
    // or finds its open file deleted), or certainly switches files: it has
    // its file open and MaxBytes is 0, the date changed, or the step alone
    // writes more than MaxBytes.
    const bool open = t_->Fd() >= 0;
    const bool looks = removedPending_ && lastLineSecond_ != sec;
    const bool dateChanged = prevOpen_ == Prev::Known && x.expected != prevOpenName_;
    const bool linkDirOk = !l_.link.empty() && dirWritable(l_.link);
    std::int64_t bytes = 0;
    const Snapshot before = snapshot();
    if (op.kind == Kind::Reopen) {
      base::Error err;
      call(i, [&] {
        std::thread dispatcher([&] { t_->Process(nullptr); });
        t_->Close();
        dispatcher.join();
        err = t_->Open(errors_);
      });
      if (err) return Failure{0, "Open: " + err.Text()};
      removedPending_ = false;
      prevOpen_ = Prev::None;
    } else {
      std::vector<EntryPtr> batch;
      for (std::int64_t k = 0; k < (op.kind == Kind::Line ? 1 : op.arg); ++k) {
        EntryPtr e = AcquireEntry();
        e->Level = LevelInfo;
        e->Category = "app";
        e->FormattedMessage = lineText(next_, op.pad, k);
        x.written.push_back(next_++);
        bytes += static_cast<std::int64_t>(e->FormattedMessage.size() + 1);
        batch.push_back(std::move(e));
      }
      // Then the flush the dispatcher makes before it waits for more.
      if (op.kind == Kind::Line) {
        call(i, [&] {
          t_->Process(batch[0].get());
          t_->Flush();
        });
      } else {
        call(i, [&] {
          t_->ProcessBatch(batch);
          t_->Flush();
        });
      }
      ReleaseEntries(batch);
    }
    if (!x.written.empty()) {
      const bool beginsUnswitched = !open || looks;
      const bool switches = open && !looks && (s_.maxBytes == 0 || dateChanged || bytes > s_.maxBytes);
      if (beginsUnswitched) {
        slack_ = 1;
      } else if (switches) {
        slack_ = 0;
      }
      if (!linkDirOk) {
        linkStale_ = true;
      } else if (beginsUnswitched || switches) {
        linkStale_ = false;
      }
    }
    Snapshot after = snapshot();
    x.unsettled = op.kind == Kind::Reopen || dirAbnormal_ || refusedSince(printedBefore);
    if (verbose_) say(stateText());
    std::optional<Failure> f = check(before, after, x);
    if (x.unsettled) countFrom_ = next_ - 1;
    if (!x.written.empty()) {
      if (looks) removedPending_ = false;
      lastLineSecond_ = sec;
      prevOpen_ = x.diskWorks ? Prev::Known : Prev::Unknown;
      prevOpenName_ = x.expected;
    }
    return f;
  }

  void changeDir(Kind kind) {
    disturbed_ = true;
    dirAbnormal_ = kind != Kind::RestoreDir;
    if (kind == Kind::RemoveDir || kind == Kind::FileDir) planted_.clear();  // gone with the directory
    const std::string dir = path(l_.logDir);
    SetImmutable(dir, false);
    struct stat st {};
    const bool isDir = ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (isDir) ::chmod(dir.c_str(), 0755);
    std::error_code ec;
    switch (kind) {
      case Kind::RemoveDir:
        std::filesystem::remove_all(dir, ec);
        removedPending_ = true;
        break;
      case Kind::FileDir:
        std::filesystem::remove_all(dir, ec);
        write(l_.logDir, "not a directory\n");
        removedPending_ = true;
        break;
      case Kind::RestoreDir:
        if (!isDir) {
          std::filesystem::remove_all(dir, ec);
          std::filesystem::create_directory(dir, ec);
        }
        break;
      case Kind::ReadOnlyDir:
        if (isDir) {
          ::chmod(dir.c_str(), 0555);
          SetImmutable(dir, true);  // root writes into a 0555 directory all the same
        }
        break;
      default: break;
    }
  }

  // Plants something at the name of the next day's file or, when that
  // cannot be (an undated name, a directory not made yet), at the current
  // file's name if nothing stands there. The target must write through
  // none of it and wait on none of it: for that name the disk refuses.
  void plant(Plant what) {
    disturbed_ = true;
    for (const std::string& rel : {nameAt(l_, now_ + kDay), nameAt(l_, now_)}) {
      const std::string p = path(rel);
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0 || !dirWritable(rel)) continue;
      bool made = false;
      switch (what) {
        case Plant::LinkOutside: made = ::symlink(path("parent.txt").c_str(), p.c_str()) == 0; break;
        case Plant::DanglingLink: made = ::symlink(path("through-link.txt").c_str(), p.c_str()) == 0; break;
        case Plant::HardLink: made = ::link(path("parent.txt").c_str(), p.c_str()) == 0; break;
        case Plant::Fifo: made = ::mkfifo(p.c_str(), 0600) == 0; break;
      }
      if (made) {
        planted_.insert(rel);
        return;
      }
    }
  }

  // A name in a read-only directory stays planted.
  void unplant() {
    std::erase_if(planted_,
                  [&](const std::string& rel) { return ::unlink(path(rel).c_str()) == 0 || errno == ENOENT; });
  }

  // Whether a file can be written at rel: it exists and is writable, or the
  // deepest existing directory on its way is writable and nothing on its way
  // is another kind of file.
  bool canWrite(const std::string& rel) const {
    const std::string p = path(rel);
    if (::access(p.c_str(), W_OK) == 0) return true;
    std::string d = std::filesystem::path(p).parent_path().string();
    for (;;) {
      struct stat st {};
      if (::lstat(d.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && ::access(d.c_str(), W_OK | X_OK) == 0;
      if (errno != ENOENT) return false;
      d = std::filesystem::path(d).parent_path().string();
    }
  }

  // Whether the directory holding rel lets names be made in it.
  bool dirWritable(const std::string& rel) const {
    const std::string d = std::filesystem::path(path(rel)).parent_path().string();
    struct stat st {};
    return ::lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(d.c_str(), W_OK | X_OK) == 0;
  }

  static std::string linkContent(const std::string& p) {
    std::error_code ec;
    return std::filesystem::read_symlink(p, ec).string();
  }

  bool inArea(const std::string& rel) const {
    if (rel == l_.logDir) return true;
    if (!rel.starts_with(l_.logDir + "/")) return false;
    const std::string rest = rel.substr(l_.logDir.size() + 1);
    if (l_.prefix.empty()) return rest != "notes.txt";
    return rest.starts_with(l_.prefix) && rest.find('/') == std::string::npos;
  }

  static std::string readAll(const std::string& p) {
    std::string out;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }

  void walk(const std::string& rel, Snapshot& snap) const {
    const std::string p = rel.empty() ? dir_ : path(rel);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    const bool area = !rel.empty() && inArea(rel);
    if (S_ISDIR(st.st_mode)) {
      if (!area && !rel.empty()) snap.outside[rel] = "directory";
      std::vector<std::string> names;
      if (DIR* d = ::opendir(p.c_str())) {
        while (dirent* e = ::readdir(d)) {
          const std::string n = e->d_name;
          if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
      }
      for (const auto& n : names) walk(rel.empty() ? n : rel + "/" + n, snap);
      return;
    }
    if (!area) {
      if (S_ISREG(st.st_mode))
        snap.outside[rel] = "file " + quoted(readAll(p));
      else if (S_ISLNK(st.st_mode))
        snap.outside[rel] = "link " + linkContent(p);
      else
        snap.outside[rel] = "other";
      return;
    }
    if (S_ISREG(st.st_mode) && rel != l_.logDir && !planted_.count(rel))
      snap.files[rel] = {st.st_ino, st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec, readAll(p), {}};
  }

  Snapshot snapshot() const {
    Snapshot snap;
    walk("", snap);
    return snap;
  }

  // The target's lines in a file, or what is wrong with them.
  std::optional<std::string> parse(FileState& f) const {
    std::size_t at = 0;
    while (at < f.content.size()) {
      const std::size_t end = f.content.find('\n', at);
      const std::string line = f.content.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.starts_with("#")) {
        std::size_t colon = line.find(':');
        std::int64_t n = -1;
        if (colon != std::string::npos && colon > 1 && colon < 20) n = std::atoll(line.substr(1, colon - 1).c_str());
        if (n <= 0 || n >= next_ || line.find_first_not_of('x', colon + 1) != std::string::npos ||
            line.size() - colon - 1 != padOf_[static_cast<std::size_t>(n)] || end == std::string::npos) {
          return "a garbled line " + quoted(line.substr(0, 80));
        }
        f.nums.push_back(n);
      } else if (line.find('#') != std::string::npos) {
        return "a line glued to another " + quoted(line.substr(0, 80));
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return std::nullopt;
  }

  // Whether the target printed, since offset, that it could not rename or
  // create a file: it then opens a file again and counts from 0.
  bool refusedSince(std::size_t offset) const {
    const std::string printed = errors_->String();
    for (const char* what : {"rename ", "FileTarget found no free backup name", "unable to create a log file"}) {
      if (printed.find(what, offset) != std::string::npos) return true;
    }
    return false;
  }

  int removeErrors() const {
    const std::string printed = errors_->String();
    int n = 0;
    for (std::size_t at = 0; at < printed.size();) {
      if (printed.compare(at, 7, "remove ") == 0) ++n;
      const std::size_t end = printed.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return n;
  }

  // What a step wrote, and what the test knew before it.
  struct Facts {
    std::vector<std::int64_t> written;  // the step's line numbers, in order
    std::string expected;               // the file's name at the step's time
    bool diskWorks = true;              // that file can be written
    bool explainedRemoval = false;      // the target may write into a file the test deleted
    bool removedBefore = false;         // the test deleted files the target may still write into
    bool unsettled = false;             // the target may have begun a file again without switching it
    bool atOpen = false;
  };

  std::optional<Failure> check(const Snapshot& before, Snapshot& after, const Facts& x) {
    Places where;  // each line's file
    if (auto f = checkOutside(before, after)) return f;
    if (auto f = checkLines(after, where)) return f;
    if (auto f = checkBounds(after)) return f;
    if (auto f = checkKept(before, after, where, x)) return f;
    if (auto f = checkLink(where, x)) return f;
    if (auto f = checkReports(where, x)) return f;
    return checkSize(after, x);
  }

  // 9: a line lost to a failure is reported once ("FileTarge write error: "),
  // never more; with BackupCount 0 (no retention to take lines) and no file
  // deleted from under the target, every line lost is reported. While no
  // failure was injected (no directory changed, nothing planted) and the
  // naming lets every file, backup and link be made, nothing is printed but
  // that all backup names of a moment are taken.
  std::optional<Failure> checkReports(const Places& where, const Facts& x) {
    const std::string printed = errors_->String();
    const std::string fresh = printed.substr(std::min(reportedSeen_, printed.size()));
    reportedSeen_ = printed.size();
    std::size_t writeErrors = 0;
    std::string unexpected;
    for (std::size_t at = 0; at < fresh.size();) {
      const std::size_t end = std::min(fresh.find('\n', at), fresh.size());
      const std::string line = fresh.substr(at, end - at);
      if (line.starts_with("FileTarge write error: ")) ++writeErrors;
      if (unexpected.empty() && !line.starts_with("FileTarget found no free backup name for ")) unexpected = line;
      at = end + 1;
    }
    std::size_t missing = 0;
    for (auto n : x.written) missing += where.count(n) == 0 ? 1 : 0;
    if (writeErrors > missing) {
      return Failure{9, std::to_string(writeErrors) + " lines reported lost, " + std::to_string(missing) + " missing"};
    }
    if (s_.backupCount == 0 && !x.explainedRemoval && !x.removedBefore && writeErrors != missing) {
      return Failure{9, std::to_string(missing) + " lines missing, " + std::to_string(writeErrors) + " reported lost"};
    }
    const bool quietNaming = !l_.link.empty();
    if (!disturbed_ && quietNaming && !unexpected.empty()) {
      return Failure{9, "printed though nothing failed: " + quoted(unexpected.substr(0, 200))};
    }
    return std::nullopt;
  }

  // 10: the size rule. The bytes of the lines written to a file since it
  // was last begun, less the last of them, stay within MaxBytes: the line
  // that takes a file beyond MaxBytes is its last. Counted are the lines at
  // the end of a file that follow each other without a gap (a line between
  // them elsewhere or lost may mean the file was begun again, appended to
  // after the clock came back to its date), and after the last step that
  // may begin a file again without switching it (a reopening, a refused
  // rename or creation, a changed directory).
  std::optional<Failure> checkSize(const Snapshot& after, const Facts& x) const {
    if (x.unsettled) return std::nullopt;
    for (const auto& [rel, f] : after.files) {
      std::int64_t bytes = 0, last = 0;
      for (std::size_t k = f.nums.size(); k > 0; --k) {
        const std::int64_t n = f.nums[k - 1];
        if (n <= countFrom_ || (k < f.nums.size() && n + 1 != f.nums[k])) break;
        const std::int64_t size =
            static_cast<std::int64_t>(std::to_string(n).size() + padOf_[static_cast<std::size_t>(n)]) + 3;
        if (last == 0) last = size;
        bytes += size;
      }
      if (bytes - last > s_.maxBytes) {
        return Failure{10, rel + " ends in " + std::to_string(bytes) + " bytes of lines in a row, more than MaxBytes " +
                               std::to_string(s_.maxBytes) + " beside its last line of " + std::to_string(last)};
      }
    }
    return std::nullopt;
  }

  // 2: outside the log area nothing changed.
  static std::optional<Failure> checkOutside(const Snapshot& before, const Snapshot& after) {
    for (const auto& [rel, what] : before.outside) {
      auto it = after.outside.find(rel);
      if (it == after.outside.end()) return Failure{2, rel + " (" + what.substr(0, 60) + ") vanished"};
      if (it->second != what) {
        return Failure{2, rel + " changed from " + what.substr(0, 60) + " to " + it->second.substr(0, 60)};
      }
    }
    for (const auto& [rel, what] : after.outside) {
      if (!before.outside.count(rel)) return Failure{2, rel + " (" + what.substr(0, 60) + ") appeared"};
    }
    return std::nullopt;
  }

  // 4 and 5: every line whole, each once, in order within its file.
  std::optional<Failure> checkLines(Snapshot& after, Places& where) const {
    for (auto& [rel, f] : after.files) {
      if (auto bad = parse(f)) return Failure{5, rel + " holds " + *bad};
      for (std::size_t k = 0; k < f.nums.size(); ++k) {
        if (k > 0 && f.nums[k] <= f.nums[k - 1]) {
          return Failure{5, rel + ": line #" + std::to_string(f.nums[k]) + " after #" + std::to_string(f.nums[k - 1])};
        }
        auto [it, fresh] = where.emplace(f.nums[k], rel);
        if (!fresh) return Failure{4, "line #" + std::to_string(f.nums[k]) + " is in " + it->second + " and " + rel};
      }
    }
    return std::nullopt;
  }

  // 3 and 7: the records, and the files kept. The target trims its records
  // when it switches files, by date or by size: oldest first, until
  // BackupCount - 1 remain, never the current file, and then records the
  // file it switches to. So after a switch at most max(BackupCount, 2)
  // records remain (the current file stays even with BackupCount 1, beside
  // the backup just made). The scan at Open keeps BackupCount, and a file
  // begun without a switch (the first line after Open, a line after a
  // failed creation, the first look after its open file was deleted) joins
  // the files kept, deleting only what goes beyond BackupCount: one more may
  // stay, S below, until the next switch. Every file of the target's naming
  // is recorded (the scan at Open records those already there), unless
  // trimming took its record and could not delete it, which it prints; the
  // scan leaves out the current file of an undated name, until the first
  // line records it (S covers it). Hence, with S 1 from Open and from a
  // step that may begin a file without a switch until a step that
  // certainly switches, and R the "remove" lines printed:
  //   records <= max(BackupCount, 2) + S + R
  //   files   <= max(BackupCount, 2) + S + R
  // With BackupCount 0 nothing is recorded beyond the opening scan.
  std::optional<Failure> checkBounds(const Snapshot& after) const {
    const int recorded = t_->CountFiles();
    if (s_.backupCount == 0) {
      if (recorded <= scanned_) return std::nullopt;
      return Failure{3, std::to_string(recorded) + " files recorded with BackupCount 0, and " +
                            std::to_string(scanned_) + " by the opening scan"};
    }
    const long cap = std::max(s_.backupCount, 2L) + slack_ + removeErrors();
    if (recorded > cap)
      return Failure{3, std::to_string(recorded) + " files recorded, " + std::to_string(cap) + " allowed"};
    if (static_cast<long>(after.files.size()) > cap) {
      std::string names;
      for (const auto& [rel, f] : after.files) names += " " + rel;
      return Failure{7,
                     std::to_string(after.files.size()) + " files kept, " + std::to_string(cap) + " allowed:" + names};
    }
    return std::nullopt;
  }

  // 6: a file is only appended to, or deleted whole by the retention rule
  // (the opening scan takes the oldest); a backup is made only of a file
  // that grew beyond MaxBytes; no line comes from anywhere but this step;
  // the step's lines are kept, where they belong.
  std::optional<Failure> checkKept(const Snapshot& before, const Snapshot& after, const Places& where,
                                   const Facts& x) const {
    std::map<ino_t, const FileState*> byIno;
    for (const auto& [rel, f] : after.files) byIno[f.ino] = &f;
    std::unordered_set<std::int64_t> known;
    for (auto n : x.written) known.insert(n);
    std::optional<std::int64_t> newestGone;
    for (const auto& [rel, f0] : before.files) {
      FileState f = f0;
      parse(f);
      auto it = byIno.find(f.ino);
      if (it != byIno.end() && it->second->content.starts_with(f.content)) {
        for (auto n : f.nums) known.insert(n);
        continue;
      }
      if (s_.backupCount == 0) return Failure{6, rel + " was deleted or rewritten with BackupCount 0"};
      newestGone = std::max(newestGone.value_or(f.mtime), f.mtime);
      for (auto n : f.nums) {
        if (where.count(n)) {
          return Failure{6, rel + " vanished, yet its line #" + std::to_string(n) + " is in " + where.at(n)};
        }
      }
    }
    for (const auto& [rel, f] : before.files) {
      if (x.atOpen && newestGone && after.files.count(rel) && rel != l_.fileName && f.mtime < *newestGone) {
        return Failure{6, "the opening scan kept " + rel + " (mtime " + utcText(f.mtime) +
                              ") and deleted a newer file (mtime " + utcText(*newestGone) + ")"};
      }
    }
    for (const auto& [rel, f] : after.files) {
      if (!before.files.count(rel) && baseOf(rel) != rel &&
          static_cast<std::int64_t>(f.content.size()) <= s_.maxBytes) {
        return Failure{
            6, "the backup " + rel + " holds " + std::to_string(f.content.size()) + " bytes, not beyond MaxBytes"};
      }
    }
    for (const auto& [n, rel] : where) {
      if (!known.count(n)) return Failure{6, "line #" + std::to_string(n) + " reappeared in " + rel};
    }
    // Lines of the step that are missing. A deleted file takes the oldest
    // lines with it (trimming, or the file the test deleted that the target
    // writes into until it looks); a disk that refuses may take any.
    std::size_t missing = 0;
    for (std::size_t k = 0; k < x.written.size(); ++k) {
      if (where.count(x.written[k])) continue;
      if (x.diskWorks && missing != k) {
        return Failure{6,
                       "line #" + std::to_string(x.written[k]) + " is lost while an earlier line of the step is kept"};
      }
      ++missing;
    }
    if (missing > 0 && x.diskWorks && s_.backupCount == 0 && !x.explainedRemoval) {
      return Failure{6, std::to_string(missing) + " lines lost from #" + std::to_string(x.written[0]) +
                            " with a working disk and BackupCount 0"};
    }
    // Where the lines went: the current name or its backups; the first line
    // may still go to the file open before the step.
    for (std::size_t k = 0; k < x.written.size(); ++k) {
      auto it = where.find(x.written[k]);
      if (it == where.end()) continue;
      const std::string base = baseOf(it->second);
      if (base == x.expected) continue;
      if (k == 0 && (prevOpen_ == Prev::Unknown || (prevOpen_ == Prev::Known && base == prevOpenName_))) continue;
      return Failure{6, "line #" + std::to_string(x.written[k]) + " went to " + it->second + ", not to " + x.expected +
                            (k == 0 && prevOpen_ == Prev::Known ? " nor " + prevOpenName_ : "")};
    }
    return std::nullopt;
  }

  // 8: the latest link points at the file being written. The target makes
  // it when it begins a file; one it could not make then (its directory
  // refused) stays as it is until the next file begins.
  std::optional<Failure> checkLink(const Places& where, const Facts& x) const {
    if (l_.link.empty() || linkStale_ || !x.diskWorks || x.written.empty() || !where.count(x.written.back()) ||
        !dirWritable(l_.link)) {
      return std::nullopt;
    }
    const std::string content = linkContent(path(l_.link));
    if (content == path(x.expected)) return std::nullopt;
    return Failure{8, l_.link + " holds " + quoted(content) + ", not " + path(x.expected)};
  }

  std::string stateText() const {
    std::string out;
    Snapshot snap = snapshot();
    for (auto& [rel, f] : snap.files) {
      parse(f);
      out += "  " + rel + ":";
      for (std::size_t k = 0; k < f.nums.size();) {
        std::size_t j = k;
        while (j + 1 < f.nums.size() && f.nums[j + 1] == f.nums[j] + 1) ++j;
        out += " #" + std::to_string(f.nums[k]) + (j > k ? "..#" + std::to_string(f.nums[j]) : "");
        k = j + 1;
      }
      out += f.nums.empty() ? " (none of the target's lines)\n" : "\n";
    }
    const std::string link = l_.link.empty() ? "" : linkContent(path(l_.link));
    out += "  link: " + (link.empty() ? std::string("none") : link.substr(dir_.size() + 1)) +
           ", recorded: " + std::to_string(t_->CountFiles()) + "\n";
    const std::string printed = errors_->String();
    if (printed.size() > printedSeen_) {
      std::string fresh = printed.substr(printedSeen_);
      printedSeen_ = printed.size();
      for (std::size_t at = 0; at < fresh.size();) {
        const std::size_t end = fresh.find('\n', at);
        out += "  printed: " + fresh.substr(at, end - at) + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    return out;
  }

  enum class Prev { None, Unknown, Known };

  const Settings s_;
  const std::vector<Op> ops_;
  const Layout l_;
  const std::string dir_;
  const bool verbose_;
  model::Watch* const watch_;

  FakeClock clock_{base::TimePoint()};
  std::int64_t now_ = 0;
  std::shared_ptr<FileTarget> t_;
  std::shared_ptr<MemoryWriter> errors_ = std::make_shared<MemoryWriter>();
  mutable std::size_t printedSeen_ = 0;
  int scanned_ = 0;
  std::int64_t next_ = 1;
  std::vector<std::size_t> padOf_{0};
  // The test removed the log directory and the target may still write into
  // the deleted file: it looks once a second, so lines of the second of its
  // last look go with the file.
  bool removedPending_ = false;
  std::optional<std::int64_t> lastLineSecond_;
  long slack_ = 0;                 // S above
  bool disturbed_ = false;         // a failure was injected: a directory changed, or something planted
  bool dirAbnormal_ = false;       // the log directory is removed, replaced or read-only
  std::set<std::string> planted_;  // names at which something is planted
  std::int64_t countFrom_ = 0;     // the size rule counts the lines after this one
  std::size_t reportedSeen_ = 0;   // of what the target printed, checked by checkReports
  bool linkStale_ = false;         // the link's directory refused a link since a file was last begun
  Prev prevOpen_ = Prev::None;     // the file open after the last step with lines
  std::string prevOpenName_;
};

// ---- The parent: runs, shrinks and prints ----

using model::Outcome;

// Plays sequences, each in a fresh child and directory.
class SequenceRunner {
 public:
  bool Ready() const { return runner_.Ready(); }

  Outcome Run(const Sequence& q, bool verbose) {
    testing::TempDir dir;
    if (!dir.Made()) return {0, "no temporary directory", ""};
    const std::int64_t overall = kCallBound * static_cast<std::int64_t>(q.ops.size() + 3);
    Outcome o = runner_.Run(
        [&](model::Watch& w) { return Model(q, dir.Path(), verbose, &w).Run(); }, kCallBound, overall,
        [&](int step) {
          return step < 0
                     ? std::string("Open")
                     : "step " + std::to_string(step + 1) + " (" + opText(q.ops[static_cast<std::size_t>(step)]) + ")";
        });
    const std::string logDir = dir / layoutOf(q.settings).logDir;
    SetImmutable(logDir, false);  // a child that was killed leaves it so
    ::chmod(logDir.c_str(), 0755);
    return o;
  }

  // The smallest sequence found that still breaks the same invariant:
  // fewer operations, fewer files there before, shorter bursts.
  Sequence Shrink(Sequence q, int invariant, std::int64_t budgetNs) {
    const std::int64_t deadline = model::SteadyNs() + budgetNs;
    auto fails = [&](const Sequence& c) {
      return model::SteadyNs() < deadline && Run(c, false).invariant == invariant;
    };
    for (bool changed = true; changed && model::SteadyNs() < deadline;) {
      changed = model::ShrinkChunks<Op>(q.ops, [&](const std::vector<Op>& ops) {
        Sequence c = q;
        c.ops = ops;
        return fails(c);
      });
      changed |= model::ShrinkChunks<OldFile>(q.settings.old, [&](const std::vector<OldFile>& old) {
        Sequence c = q;
        c.settings.old = old;
        return fails(c);
      });
      for (std::size_t at = 0; at < q.ops.size(); ++at) {
        if (q.ops[at].kind != Kind::Burst) continue;
        changed |= model::ShrinkNumber(q.ops[at].arg, 2, [&](std::int64_t n) {
          Sequence c = q;
          c.ops[at].arg = n;
          return fails(c);
        });
      }
    }
    return q;
  }

 private:
  model::Runner runner_;
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(FileTargetModel, RandomSequencesKeepTheInvariants) {
  // ctest runs each test in a process of its own; a process that ran other
  // tests first may have threads left, and ThreadSanitizer does not follow
  // a fork from a process with several.
  if (kThreadSanitizer && model::ThreadCount() != 1) {
    GTEST_SKIP() << "ThreadSanitizer: the sequences fork, and this process has " << model::ThreadCount()
                 << " threads; run this test alone (as ctest does)";
  }
  SequenceRunner runner;
  ASSERT_TRUE(runner.Ready());

  if (auto one = model::EnvNumber("STARTUP_MODEL_SEED")) {
    const Sequence q = generate(static_cast<std::uint64_t>(*one));
    std::printf("seed %lld\n%s%s", static_cast<long long>(*one), settingsText(q.settings).c_str(),
                opsText(q.settings, q.ops).c_str());
    const Outcome o = runner.Run(q, true);
    std::printf("%s\n", o.output.c_str());
    EXPECT_EQ(o.invariant, -1) << "invariant " << o.invariant << " (" << kInvariants[std::max(o.invariant, 0)]
                               << "): " << o.text;
    return;
  }

  const std::optional<std::int64_t> seedsSet = model::EnvNumber("STARTUP_MODEL_SEEDS");
  const std::optional<std::int64_t> secondsSet = model::EnvNumber("STARTUP_MODEL_SECONDS");
  const std::int64_t seeds = seedsSet.value_or(500);
  const std::int64_t budget = secondsSet ? *secondsSet * kSecond : seedsSet ? INT64_MAX : 20 * kSecond;
  const std::int64_t first = model::EnvNumber("STARTUP_MODEL_FIRST_SEED").value_or(seedsSet ? 1 : model::DrawSeed());
  std::printf(
      "seeds from %lld on; replay one with STARTUP_MODEL_SEED=<seed>, this run with "
      "STARTUP_MODEL_FIRST_SEED=%lld\n",
      static_cast<long long>(first), static_cast<long long>(first));
  std::fflush(stdout);
  const std::int64_t began = model::SteadyNs();
  std::int64_t ran = 0;
  std::map<int, std::vector<std::int64_t>> failed;  // seeds by the invariant they broke
  for (std::int64_t seed = first; seed - first < seeds && model::SteadyNs() - began < budget; ++seed) {
    const Sequence q = generate(static_cast<std::uint64_t>(seed));
    const Outcome o = runner.Run(q, false);
    ++ran;
    if (o.invariant < 0) continue;
    auto& seen = failed[o.invariant];
    seen.push_back(seed);
    if (seen.size() > 1) continue;  // this invariant was shrunk and printed already
    const Sequence small = runner.Shrink(q, o.invariant, 120 * kSecond);
    const Outcome again = runner.Run(small, true);
    ADD_FAILURE() << "seed " << seed << " breaks invariant " << o.invariant << " ("
                  << kInvariants[std::max(o.invariant, 0)] << ")\n  " << again.text << "\nsettings:\n"
                  << settingsText(small.settings) << "operations (" << small.ops.size() << " of " << q.ops.size()
                  << "):\n"
                  << opsText(small.settings, small.ops) << "replay the whole sequence with STARTUP_MODEL_SEED=" << seed
                  << "\ntrace of the short sequence:\n"
                  << again.output;
    if (failed.size() >= 3) break;
  }
  std::string summary;
  for (const auto& [inv, list] : failed) {
    summary += "\n  invariant " + std::to_string(inv) + ": " + std::to_string(list.size()) + " seeds, first " +
               std::to_string(list.front());
  }
  std::printf("%lld seeds in %.1f s%s\n", static_cast<long long>(ran),
              static_cast<double>(model::SteadyNs() - began) / 1e9, summary.c_str());
}

}  // namespace
}  // namespace startup::log
