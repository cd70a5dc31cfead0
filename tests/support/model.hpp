// The machinery of a seeded randomized test against a model: a random
// source that is the same on every platform, a runner that plays one
// sequence in a forked child with deadlines and tells which invariant broke,
// the shrinking of a failing sequence, and the choice of seeds.
//
// The child reports a broken invariant by printing "FAIL <invariant>
// <text>" and exiting with 1 (ReportFailure). Invariant 0 is reserved for
// "the sequence runs" (a crash, a sanitizer's report) and 1 for "every call
// returns within its bound".
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.hpp"

namespace startup::testing::model {

// splitmix64: the same numbers from the same seed everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // From lo to hi, both included.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // An index drawn by weight.
  std::size_t Weighted(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights) total += w;
    std::int64_t at = Between(0, total - 1);
    std::size_t i = 0;
    for (int w : weights) {
      if (at < w) return i;
      at -= w;
      ++i;
    }
    return 0;
  }

 private:
  std::uint64_t s_;
};

inline std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shared between the child that plays a sequence and the parent, which
// kills a child whose call has run too long.
struct Watch {
  std::atomic<std::int64_t> callSince{0};  // steady-clock ns when the running call began; 0 between calls
  std::atomic<int> step{-1};               // the step being played; -1 before the first

  // Marks a call of step as running until the guard goes.
  class Call {
   public:
    Call(Watch& w, int step) : w_(w) {
      w_.step.store(step);
      w_.callSince.store(SteadyNs());
    }
    ~Call() { w_.callSince.store(0); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Watch& w_;
  };
};

// In the child: says which invariant broke, for the parent to read.
inline void ReportFailure(int invariant, const std::string& text) {
  std::printf("FAIL %d %s\n", invariant, text.c_str());
  std::fflush(stdout);
}

// How the play of one sequence went.
struct Outcome {
  int invariant = -1;  // -1: every invariant held
  std::string text;
  std::string output;  // what the child printed
};

// Where a sanitizer's report begins in output, or npos.
inline std::size_t SanitizerReport(const std::string& output) {
  for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
    if (const std::size_t at = output.find(mark); at != std::string::npos) return at;
  }
  return std::string::npos;
}

// Plays sequences in forked children, each with a Watch in memory shared
// with this process.
class Runner {
 public:
  Runner() {
    void* p = ::mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) watch_ = new (p) Watch;
  }
  ~Runner() {
    if (watch_ != nullptr) ::munmap(watch_, sizeof(Watch));
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  bool Ready() const { return watch_ != nullptr; }

  // Runs play (the child's body, which gives 0 when every invariant held)
  // and tells how it went. The child is killed when one call runs longer
  // than callBoundNs or the whole longer than overallNs; stepName names the
  // step that hung (-1 before the first).
  Outcome Run(const std::function<int(Watch&)>& play, std::int64_t callBoundNs, std::int64_t overallNs,
              const std::function<std::string(int step)>& stepName) {
    watch_->callSince.store(0);
    watch_->step.store(-1);
    const std::int64_t began = SteadyNs();
    ChildResult r = RunInChildUntil([&] { return play(*watch_); },
                                    [&] {
                                      const std::int64_t since = watch_->callSince.load();
                                      if (since != 0 && SteadyNs() - since > callBoundNs) return true;
                                      return SteadyNs() - began > overallNs;
                                    });
    Outcome o;
    o.output = r.output;
    const std::size_t fail = r.output.rfind("FAIL ");
    if (r.killed) {
      o.invariant = 1;
      o.text = watch_->callSince.load() != 0 ? stepName(watch_->step.load()) + " did not return within " +
                                                   std::to_string(callBoundNs / 1'000'000'000) + " s"
                                             : "the sequence did not end in time";
    } else if (const std::size_t report = SanitizerReport(r.output); report != std::string::npos) {
      // A sanitizer's report ends the child only when it is fatal; a data
      // race is printed and the child goes on.
      o.invariant = 0;
      o.text = "a sanitizer reported:\n" + r.output.substr(report, 4000);
    } else if (r.status == 0) {
      o.invariant = -1;
    } else if (r.status == 1 && fail != std::string::npos) {
      o.invariant = std::atoi(r.output.c_str() + fail + 5);
      const std::size_t text = r.output.find(' ', fail + 5);
      o.text = r.output.substr(text + 1);
      while (!o.text.empty() && o.text.back() == '\n') o.text.pop_back();
    } else {
      o.invariant = 0;
      o.text = "the child ended with status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal);
    }
    return o;
  }

 private:
  Watch* watch_ = nullptr;
};

// Shrinking: each step tries smaller candidates and keeps one for which
// fails still holds; each gives whether it kept one.
//
// Takes away chunks of items, halving the chunk down to single items.
template <class T>
bool ShrinkChunks(std::vector<T>& items, const std::function<bool(const std::vector<T>&)>& fails) {
  bool changed = false;
  for (std::size_t chunk = std::max<std::size_t>(items.size() / 2, 1);; chunk /= 2) {
    for (std::size_t at = 0; at < items.size();) {
      std::vector<T> c = items;
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(at),
              c.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, c.size())));
      if (fails(c)) {
        items = std::move(c);
        changed = true;
      } else {
        at += chunk;
      }
    }
    if (chunk <= 1) return changed;
  }
}

// Halves a number while the candidate still fails, down to floor.
inline bool ShrinkNumber(std::int64_t& n, std::int64_t floor, const std::function<bool(std::int64_t)>& fails) {
  bool changed = false;
  while (n > floor && fails(std::max(n / 2, floor))) {
    n = std::max(n / 2, floor);
    changed = true;
  }
  return changed;
}

// A number from the environment, or nothing when it is unset or empty.
inline std::optional<std::int64_t> EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::atoll(v);
}

// A first seed no earlier run is likely to have begun at.
inline std::int64_t DrawSeed() {
  std::random_device device;
  return static_cast<std::int64_t>(device() & 0x7fffffff) + 1;
}

// The threads of this process (a fork from a process with several is not
// followed by ThreadSanitizer); -1 when /proc cannot tell.
inline int ThreadCount() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char buf[256];
  int n = -1;
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    if (std::string_view(buf).starts_with("Threads:")) {
      n = std::atoi(buf + 8);
      break;
    }
  }
  std::fclose(f);
  return n;
}

}  // namespace startup::testing::model
