// Proves that a crashing Windows test program ends with kCrashExitCode: the
// test starts its own program again, with the crashing case selected, and
// checks the child's exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "windows/CrashExit.h"

namespace ovra {
namespace {

// Only the presence of this variable matters: IsChild checks whether it is set, whatever its
// value.
constexpr const char* kChildVariable = "OVRA_CRASH_EXIT_CHILD";

// Starts this same executable again, filtered to one CrashExitChild case, and returns its exit
// code, or ~0 if it could not be started. The variable is set only around CreateProcessA, because
// the child copies the environment at creation; clearing it afterwards keeps this process's later
// tests skipping. If the child still runs after 60 s, GetExitCodeProcess reports STILL_ACTIVE,
// which matches neither expected code.
unsigned long RunChild(const char* testName) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string commandLine = std::string("\"") + path + "\" --gtest_filter=CrashExitChild." + testName;
  SetEnvironmentVariableA(kChildVariable, "1");
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessA may write into the command line, so it gets the string's writable buffer, not a
  // literal.
  const BOOL started =
      CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  if (!started) return ~0ul;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = ~0ul;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

bool IsChild() { return std::getenv(kChildVariable) != nullptr; }

// In a normal run of the whole program these cases skip, so they pass there and crash only when
// started by RunChild.
TEST(CrashExitChild, AccessViolation) {
  if (!IsChild()) GTEST_SKIP() << "runs only as the crashing child";
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

TEST(CrashExitChild, Abort) {
  if (!IsChild()) GTEST_SKIP() << "runs only as the crashing child";
  std::abort();
}

TEST(CrashExitChild, Passes) {
  if (!IsChild()) GTEST_SKIP() << "runs only as the child";
  SUCCEED();
}

// Both crash kinds must reach the same code: the access violation through the unhandled-exception
// path, the abort through SIGABRT.
TEST(CrashExit, CrashesEndWithTheKnownCode) {
  for (const char* name : {"AccessViolation", "Abort"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunChild(name), kCrashExitCode);
  }
}

TEST(CrashExit, PassingChildEndsWithZero) { EXPECT_EQ(RunChild("Passes"), 0ul); }

}  // namespace
}  // namespace ovra
