// Assertions shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "e2e/process.hpp"

// Starts a process with the given options as `process`; a start that fails
// fails the test.
#define E2E_START(process, options)                       \
  auto [process, process##Err] = Process::Spawn(options); \
  ASSERT_FALSE(process##Err) << process##Err.Text()

// Waits up to timeout for process to end and names the end `end`; a process
// that is still running then (a hang) fails the test, and is killed when
// the test unwinds.
#define E2E_ASSERT_ENDS(end, process, timeout)                   \
  const std::optional<ProcessEnd> end = (process).Wait(timeout); \
  ASSERT_TRUE(end) << #process " did not end within " << (timeout).count() << " ms"
