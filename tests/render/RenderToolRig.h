/*
 * Runs the built render tool, at the path compiled in as OVRA_RENDER_PATH, in a child process and
 * records its exit code, its stdout and stderr together, and its peak memory. Its input can be fed
 * through a pipe from a second program. Around that, the helpers write and read 32-bit float WAV
 * files through libsndfile, write text files, and scale the shared test noise. A test typically
 * makes a TempFolder, writes its inputs there, calls RunTool, and then reads the results back; the
 * folder is deleted when it goes out of scope.
 */
#pragma once
// Runs the built render host as a user does, on small files the tests write,
// and reads back what it wrote.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Noise.h"

namespace ovra::render::test {

namespace fs = std::filesystem;

struct ToolRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
  // Taken from wait4's rusage for the tool alone. On Linux, ru_maxrss is in kilobytes.
  long maxRssKb = 0;   // the tool's peak resident memory
};

// A fresh folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/ovra-render-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() {
    std::error_code ec;
    // Owner permissions are restored first so that remove_all can enter and delete folders a test
    // made unreadable. The error_code overloads keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

// Runs ovra-render with `args`; with `stdinCommand` (argv of a program), that
// program's stdout is piped into the tool's stdin.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& stdinCommand = {}) {
  ToolRun run;
  char outName[] = "/tmp/ovra-render-out-XXXXXX";
  // Stdout and stderr both go to this one file, so their text appears in the order it was written.
  const int outFd = mkstemp(outName);
  int pipeFds[2] = {-1, -1};
  pid_t feeder = -1;
  if (!stdinCommand.empty()) {
    if (pipe(pipeFds) != 0) return run;
    feeder = fork();
    if (feeder == 0) {
      // The feeder's stdout becomes the pipe's write end. Both original descriptors are closed so
      // that only that one write end stays open in the feeder.
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> argv;
      for (const std::string& a : stdinCommand) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  const pid_t child = fork();
  if (child == 0) {
    // After dup2 the tool closes both pipe ends. This way the tool sees end of input once the
    // feeder exits.
    if (pipeFds[0] >= 0) {
      dup2(pipeFds[0], 0);
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    dup2(outFd, 1);
    dup2(outFd, 2);
    std::vector<std::string> all = {OVRA_RENDER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must close its copies too. An open write end here would keep the tool from ever
  // seeing end of input.
  if (pipeFds[0] >= 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) == child) {
    // A run killed by a signal reports 128 plus the signal number. If wait4 fails, the exit code
    // stays -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxRssKb = usage.ru_maxrss;
  }
  // Reaps the feeder only after the tool has finished.
  if (feeder > 0) waitpid(feeder, &status, 0);
  std::ifstream in(outName);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  close(outFd);
  unlink(outName);
  return run;
}

struct Stereo {
  int rate = 0;
  int channels = 0;
  std::vector<double> left, right;
  size_t Frames() const { return left.size(); }
};

// A 32-bit float WAV (mono when right is empty).
inline void WriteWav(const std::string& path, int rate, const std::vector<double>& left,
                     const std::vector<double>& right = {}) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = right.empty() ? 1 : 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return;
  // No PEAK chunk is written, so the file holds just the format and sample data.
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  std::vector<double> frames;
  for (size_t i = 0; i < left.size(); ++i) {
    frames.push_back(left[i]);
    if (!right.empty()) frames.push_back(right[i]);
  }
  sf_writef_double(f, frames.data(), static_cast<sf_count_t>(left.size()));
  sf_close(f);
}

inline Stereo ReadAudioFile(const std::string& path) {
  Stereo s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  std::vector<double> frames(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
  sf_close(f);
  for (sf_count_t i = 0; i < got; ++i) {
    s.left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    // Right reads the last channel, so a mono file gives the same samples in left and right.
    s.right.push_back(frames[static_cast<size_t>(i * info.channels + info.channels - 1)]);
  }
  return s;
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The shared test noise, scaled to -amplitude ... amplitude, as doubles.
inline std::vector<double> Noise(size_t frames, double amplitude, unsigned seed = 1) {
  std::vector<double> v;
  for (const float x : ovra::test::Noise(static_cast<int>(frames), seed)) v.push_back(amplitude * x);
  return v;
}

}  // namespace ovra::render::test
