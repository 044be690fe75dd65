// Exit code of a Windows test program that crashed (unhandled exception or
// abort); the wine harness reports it as a crash.
#pragma once

namespace ovra {

inline constexpr unsigned kCrashExitCode = 86;

}  // namespace ovra
