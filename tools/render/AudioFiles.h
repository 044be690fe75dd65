#pragma once
// ovra-render's audio files: the inputs read block by block (WAV, FLAC or
// AIFF, mono or stereo, or the built-in demo phrase) and the output written
// to a hidden file that is renamed into place when complete (.wav 32-bit
// float, .flac 24-bit, .ogg). Every error is a Failure for the user.

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoPhrase.h"

namespace ovra::render {

// The libsndfile format of an output file by its extension; a Failure (exit
// status 2) for one the tool does not write.
int OutputFormat(const std::string& path);

// Whether a file in a folder given as --in is read as audio (by its extension).
bool IsAudioFileName(const std::filesystem::path& p);

// The folder a file is (or will be) in: "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& file);

// Whether a file can be created in `dir`, tried with a probe file there, so a
// render does not run for minutes before it finds it cannot write.
void CheckWritableFolder(const std::filesystem::path& dir, const std::string& forWhat);

// Whether two paths name the same file (also when `b` does not exist yet).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The audio going into the plug-in, read block by block: a file, or the demo phrase.
class InputStream {
 public:
  // The demo phrase.
  InputStream();
  // A file; with `strict`, a WAV file whose header promises more audio than
  // the file holds is refused (otherwise: a warning on stderr).
  InputStream(const std::string& path, bool strict);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to `count` frames into the two channels (mono read into both);
  // fewer only at the end. Non-finite samples become silence and are counted.
  size_t Read(double* left, double* right, size_t count);

  // After the last Read: a stream (a pipe) that ended before what its header promised.
  bool EndedShort() const;

  std::string path;  // empty for the demo
  int rate = 44100;
  int channels = 2;
  sf_count_t promised = 0;
  size_t framesRead = 0;
  size_t nonFinite = 0;
  size_t firstNonFinite = 0;

 private:
  SNDFILE* file = nullptr;
  ovra::StereoAudio demo;
  size_t demoPos = 0;
  std::vector<double> interleaved;
  bool ended = false;
  bool shortWarned = false;
};

// The output, written to a hidden file beside the target and renamed into
// place when complete, so a failed or interrupted render leaves nothing
// under the final name and no partial file. While it is open, SIGINT and
// SIGTERM remove the hidden file before they end the tool.
class OutputStream {
 public:
  OutputStream(const std::string& path, int format, int rate);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Interleaved stereo frames.
  void Write(const double* interleaved, size_t frames);
  // Closes the file and moves it to its final name.
  void Commit();

 private:
  std::filesystem::path target;
  std::filesystem::path temp;
  SNDFILE* file = nullptr;
  bool committed = false;
};

// The whole input at once, for --editor, which loops it.
struct Audio {
  int rate = 44100;
  std::vector<double> left;
  std::vector<double> right;
  size_t Frames() const { return left.size(); }
};

Audio ReadWhole(InputStream& in);

}  // namespace ovra::render
