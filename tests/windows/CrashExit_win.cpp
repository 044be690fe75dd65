// Linked into every Windows test program: a crash ends the process at once
// with a known exit code instead of opening a debugger or a dialog. Wine's
// exit status after an unhandled exception depends on its debugger set-up,
// so the test harness could not otherwise tell a crash from a pass.
#include "windows/CrashExit.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace ovra {
namespace {

LONG WINAPI ExitOnUnhandledException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n",
               record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
               record != nullptr ? record->ExceptionAddress : nullptr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void ExitOnAbort(int) {
  std::fputs("abort\n", stderr);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
}

// Installed before main() runs, from this object's static initialisation.
struct CrashExitInstaller {
  CrashExitInstaller() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(ExitOnUnhandledException);
    std::signal(SIGABRT, ExitOnAbort);
  }
};

const CrashExitInstaller installer;

}  // namespace
}  // namespace ovra
