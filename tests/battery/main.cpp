// ovra-battery: loads a plug-in module through its entry point, as a host
// does, and runs every case in a child process of its own, so that a crash
// or a hang fails that case alone. One line per case, then "N passed, M failed".
//
//   ovra-battery MODULE [--format vst2] [--plugin ID] [--case FILTER] [--no-gui] [--list]
//
// FILTER selects the cases whose name contains it (or matches it as a shell
// pattern when it has * or ?); it may be given more than once.

#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Battery.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Address or thread sanitizer builds set this switch, which later cuts repetitions to a quarter
// and multiplies every case's timeout by four.
#define OVRA_BATTERY_SLOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The same switch for compilers that report sanitizers through __has_feature rather than the
// predefined macros.
#define OVRA_BATTERY_SLOW 1
#endif
#endif

namespace ovra::battery {

namespace {

// The child's end of the pipe that carries its verdict to the parent.
int verdictFd = -1;
// What the case measured, reported when it passes.
std::string note;

// The exit codes a child ends with; RunInChild maps exactly these three back to a Verdict, and any
// other code or a signal counts as a failure.
enum Exit { kPass = 0, kFail = 1, kSkip = 2 };

// Sends the text to the parent over the pipe, looping over partial writes and giving up on an
// error or a zero-byte write. It flushes stdout by hand because _exit skips stdio flushing and
// atexit handlers. Without a pipe, only the exit code carries the verdict.
[[noreturn]] void Finish(int code, const std::string& text) {
  if (verdictFd >= 0) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = write(verdictFd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  std::fflush(stdout);
  _exit(code);
}

// Monotonic seconds, so deadlines and durations are unaffected by changes to the wall clock.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Verdict {
  // An unset verdict counts as a failure.
  enum { Pass, Fail, Skip } kind = Fail;
  std::string reason;
};

// Forks one child per case. The parent collects the verdict text until the child closes its end of
// the pipe or the deadline passes, then reaps it. The deadline is the case's timeout times
// timeoutFactor: a 10 s case gets 40 s in a sanitizer build.
Verdict RunInChild(const Case& c, const std::string& module, const std::string& format, const std::string& plugin,
                   double scale, double timeoutFactor) {
  int fds[2];
  if (pipe(fds) != 0) return {Verdict::Fail, "cannot create a pipe"};
  // Flushing before fork keeps buffered output from being printed twice, once by each process.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return {Verdict::Fail, "cannot fork"};
  if (pid == 0) {
    close(fds[0]);
    verdictFd = fds[1];
    auto driver = MakeDriver(format);
    std::string error;
    // Fail does not return: it ends the child with kFail and the error text.
    if (!plugin.empty() && !driver->ChoosePlugin(plugin, error)) Fail(error);
    if (!driver->Load(module, error)) Fail(error);
    Context ctx{*driver, scale};
    c.run(ctx);
    // Reached only when the case called neither Fail nor Skip; the text is whatever Note last
    // recorded.
    Finish(kPass, note);
  }
  close(fds[1]);
  std::string text;
  const double deadline = Now() + c.timeoutSeconds * timeoutFactor;
  bool hung = false;
  for (;;) {
    const double left = deadline - Now();
    if (left <= 0) {
      hung = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The added millisecond keeps a sub-millisecond remainder from truncating to a zero timeout.
    const int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    // Interrupted or timed-out polls go back to recheck the deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed its end: it has ended
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Only a hung child is killed, but every child is reaped, retrying waitpid on EINTR, so none is
  // left as a zombie.
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A hang is reported ahead of the status, which would only show the SIGKILL sent here.
  if (hung) return {Verdict::Fail, Format("hung: no verdict after %.0f s, killed", c.timeoutSeconds * timeoutFactor)};
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return {Verdict::Fail,
            Format("crashed with signal %d (%s)%s%s", sig, strsignal(sig), text.empty() ? "" : ": ", text.c_str())};
  }
  // An end that is neither an exit nor a signal becomes code -1 and falls to the last message.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == kPass) return {Verdict::Pass, text};
  if (code == kSkip) return {Verdict::Skip, text};
  if (code == kFail) return {Verdict::Fail, text.empty() ? "failed" : text};
  return {Verdict::Fail, Format("exited with code %d%s%s", code, text.empty() ? "" : ": ", text.c_str())};
}

// Without * ? or [ a filter is a case-sensitive substring test, so "gain" selects "smooth_gain".
// With one, fnmatch must match the whole name, so "gain*" selects only names that begin with
// "gain".
bool Selected(const Case& c, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  for (const std::string& f : filters) {
    const bool pattern = f.find_first_of("*?[") != std::string::npos;
    if (pattern ? fnmatch(f.c_str(), c.name, 0) == 0 : std::strstr(c.name, f.c_str()) != nullptr) return true;
  }
  return false;
}

// Returns 2, apart from the 1 that means some case failed.
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "ovra-battery: %s\n", why);
  std::fprintf(
      stderr,
      "usage: ovra-battery MODULE [--format FORMAT] [--plugin ID] [--case FILTER]... [--skip FILTER]... [--no-gui]"
      " [--list]\n"
      "  --format   driver for the module's format (");
  for (const std::string& f : KnownFormats()) std::fprintf(stderr, " %s", f.c_str());
  std::fprintf(stderr,
               " ); default vst2\n"
               "  --plugin   which plug-in of a module that holds several (LV2: its URI; default the bundle's first)\n"
               "  --case     run only cases whose name contains FILTER (or matches it as a pattern)\n"
               "  --skip     leave out cases whose name contains FILTER (or matches it); each is listed as left out\n"
               "  --no-gui   leave out the cases that need an X display\n"
               "  --list     print the cases and what each checks, run nothing\n");
  return 2;
}

}  // namespace

// Called by a case inside the child; both end the child process at once.
void Fail(const std::string& reason) { Finish(kFail, reason); }
void Skip(const std::string& reason) { Finish(kSkip, reason); }
void Note(const std::string& text) { note = text; }

// Results longer than 1023 characters are cut short by vsnprintf.
std::string Format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

static int Main(int argc, char** argv) {
  std::string module;
  std::string format = "vst2";
  std::string plugin;
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool list = false;
  bool noGui = false;
  // An option that takes a value but comes last falls through to the unknown-option branch, since
  // it starts with '-'.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else if (a == "--plugin" && i + 1 < argc) {
      plugin = argv[++i];
    } else if (a == "--case" && i + 1 < argc) {
      filters.emplace_back(argv[++i]);
    } else if (a == "--skip" && i + 1 < argc) {
      skips.emplace_back(argv[++i]);
    } else if (a == "--list") {
      list = true;
    } else if (a == "--no-gui") {
      noGui = true;
    } else if (a == "--help" || a == "-h") {
      return Usage(nullptr);
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (module.empty()) {
      module = a;
    } else {
      return Usage("more than one module given");
    }
  }
  // The driver is made only to test the format name and is then discarded; each child makes its
  // own.
  if (!MakeDriver(format)) return Usage(("unknown format " + format).c_str());

  std::vector<const Case*> chosen;
  std::vector<const Case*> leftOut;
  for (const Case& c : AllCases()) {
    // --case filters and --no-gui apply first; --skip then moves matching cases to leftOut. The
    // --list output shows only chosen cases and works without a module.
    if (!Selected(c, filters) || (noGui && c.needsDisplay)) continue;
    if (!skips.empty() && Selected(c, skips)) {
      leftOut.push_back(&c);
    } else {
      chosen.push_back(&c);
    }
  }
  if (list) {
    for (const Case* c : chosen) std::printf("%-32s %s\n", c->name, c->what);
    return 0;
  }
  if (module.empty()) return Usage("no module given");
  if (chosen.empty()) return Usage("no case matches");
  // Cases left out on purpose are named, so a known gap stays visible in the log.
  for (const Case* c : leftOut) std::printf("SKIP %s: left out on the command line (--skip)\n", c->name);

    // Sanitizer builds run several times slower: fewer repetitions, longer timeouts.
#ifdef OVRA_BATTERY_SLOW
  double scale = 0.25;
  double timeoutFactor = 4.0;
#else
  double scale = 1.0;
  double timeoutFactor = 1.0;
#endif
  // A value that is zero, negative or not a number (atof gives 0) keeps the build's default.
  if (const char* s = std::getenv("OVRA_BATTERY_SCALE")) scale = std::atof(s) > 0 ? std::atof(s) : scale;

  int passed = 0;
  int failed = 0;
  for (const Case* c : chosen) {
    const double start = Now();
    const Verdict v = RunInChild(*c, module, format, plugin, scale, timeoutFactor);
    const double seconds = Now() - start;
    const char* word = v.kind == Verdict::Pass ? "PASS" : v.kind == Verdict::Skip ? "SKIP" : "FAIL";
    std::printf("%s %s: %s (%.1f s)\n", word, c->name, v.reason.empty() ? c->what : v.reason.c_str(), seconds);
    std::fflush(stdout);
    // Skipped cases count as neither passed nor failed, so they never change the exit code.
    if (v.kind == Verdict::Pass) ++passed;
    if (v.kind == Verdict::Fail) ++failed;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace ovra::battery

int main(int argc, char** argv) { return ovra::battery::Main(argc, argv); }
