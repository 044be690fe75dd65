// ovra-render's audio files: reading the inputs, writing the outputs, and
// removing a partial output when the tool is interrupted.

#include "AudioFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "Failure.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// Each character goes through unsigned char so std::tolower never sees a negative value; used to
// match extensions without regard to case.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// What a WAV file's header says about its audio, read from the RIFF chunks:
// the frames the data chunk promises and the frames the file holds.
struct WavLength {
  // known is set only when a fmt chunk comes before a data chunk of definite length.
  bool known = false;
  uint64_t promised = 0;
  uint64_t held = 0;
};

// Walks the RIFF chunks of a regular WAV file to compare the data chunk's stated size with the
// bytes actually present. A non-regular file, a non-RIFF file, or a data chunk with no fmt before
// it returns known as false.
WavLength CheckWavLength(const std::string& path) {
  WavLength r;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return r;  // a pipe: checked after reading
  const uint64_t fileSize = fs::file_size(path, ec);
  if (ec) return r;
  std::ifstream in(path, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return r;
  }
  auto le32 = [](const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  uint32_t blockAlign = 0;
  uint64_t pos = 12;
  unsigned char chunk[8];
  while (in.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = le32(chunk + 4);
    pos += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) return r;
      // Only blockAlign, the bytes per frame at offset 12 of the fmt body, is taken; the reader
      // then seeks past the rest of the chunk.
      blockAlign = uint32_t(fmt[12]) | uint32_t(fmt[13]) << 8;
      // Chunks are padded to an even size, so a 17-byte chunk skips 18 bytes.
      in.seekg(static_cast<std::streamoff>(pos + size + (size & 1)));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!blockAlign || size == 0xFFFFFFFFu) return r;  // no format yet, or a streamed header of unknown length
      r.known = true;
      // For example, a data size of 4000 with 16-bit stereo (blockAlign 4) promises 1000 frames;
      // if the file ends 2000 bytes after the chunk header, held is 500.
      r.promised = size / blockAlign;
      r.held = (fileSize > pos ? std::min<uint64_t>(fileSize - pos, size) : 0) / blockAlign;
      return r;
    } else {
      in.seekg(static_cast<std::streamoff>(pos + size + (size & 1)));
    }
    // pos tracks the offset of the next chunk header, padding included, for the seeks above.
    pos += size + (size & 1);
  }
  return r;
}

// The partial output being written, for an interrupted render: SIGINT or
// SIGTERM removes it, then ends the tool with the signal's own status. A
// signal handler may only make async-signal-safe calls, hence a plain
// buffer and unlink.
char partialOutput[PATH_MAX + 1];
// The path is copied into the buffer before this flag is set, so the handler never unlinks a
// half-written path.
volatile std::sig_atomic_t partialOutputSet = 0;

// Restoring the default action and raising the signal again ends the process with that signal's
// own status once the partial file is gone.
extern "C" void RemovePartialOutputAndStop(int sig) {
  if (partialOutputSet) unlink(partialOutput);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void WatchPartialOutput(const fs::path& path) {
  const std::string s = path.string();
  // The flag is cleared before the buffer is rewritten, so a signal that arrives mid-copy skips
  // the unlink.
  partialOutputSet = 0;
  if (s.size() > PATH_MAX) return;  // a path this long is refused by the file system anyway
  std::memcpy(partialOutput, s.c_str(), s.size() + 1);
  partialOutputSet = 1;
  std::signal(SIGINT, RemovePartialOutputAndStop);
  std::signal(SIGTERM, RemovePartialOutputAndStop);
}

void ForgetPartialOutput() { partialOutputSet = 0; }

}  // namespace

// Any other extension throws a Failure with exit status 2; .ogg is accepted only outside Windows.
int OutputFormat(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (ext == ".flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
#ifndef _WIN32
  // Small, lossy: for listening examples.
  if (ext == ".ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
#endif
  throw Failure{"unsupported output format " + (ext.empty() ? std::string("(no extension)") : ext) + " for " + path +
                    " (use .wav or .flac)",
                2};
}

bool IsAudioFileName(const fs::path& p) {
  const std::string ext = Lower(p.extension().string());
  return ext == ".wav" || ext == ".flac" || ext == ".aif" || ext == ".aiff" || ext == ".rf64";
}

// A bare name such as out.wav gives ".", so the writable check probes the working folder.
fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Whether a file can be created in `dir`, tried with a probe file there, so a
// render does not run for minutes before it finds it cannot write.
void CheckWritableFolder(const fs::path& dir, const std::string& forWhat) {
  std::error_code ec;
  if (!fs::exists(dir, ec))
    throw Failure{"cannot write " + forWhat + ": the folder " + dir.string() + " does not exist"};
  if (!fs::is_directory(dir, ec)) throw Failure{"cannot write " + forWhat + ": " + dir.string() + " is not a folder"};
  // The process id in the probe name keeps concurrent renders into one folder apart; the probe is
  // removed right after it is created.
  const fs::path probe = dir / (".ovra-render-probe-" + std::to_string(getpid()));
  errno = 0;
  FILE* f = std::fopen(probe.string().c_str(), "wb");
  if (!f) {
    throw Failure{"cannot write " + forWhat + " in the folder " + dir.string() + ": " + std::strerror(errno)};
  }
  std::fclose(f);
  fs::remove(probe, ec);
}

// Whether two paths name the same file (also when `b` does not exist yet).
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // When both paths exist, equivalent compares the actual files; otherwise the absolute, weakly
  // canonical paths are compared, so ./out.wav and out.wav match.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(fs::absolute(a, ec), ec) == fs::weakly_canonical(fs::absolute(b, ec), ec);
}

InputStream::InputStream() {
  // The demo phrase is held in memory, and its rate replaces the default.
  ovra::StereoAudio phrase = ovra::DemoPhrase();
  rate = phrase.rate;
  demo = std::move(phrase);
}

InputStream::InputStream(const std::string& path, bool strict) : path(path) {
  std::error_code ec;
  // Folders are checked first so they get their own message rather than libsndfile's.
  if (fs::is_directory(path, ec)) throw Failure{path + " is a folder, not an audio file"};
  SF_INFO info{};
  file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    // After a failed open, a missing file is told apart from one that exists but cannot be read.
    if (!fs::exists(path, ec)) throw Failure{"input file not found: " + path};
    throw Failure{"cannot read " + path + ": " + sf_strerror(nullptr)};
  }
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_FLAC && major != SF_FORMAT_AIFF &&
      major != SF_FORMAT_RF64) {
    throw Failure{path + ": unsupported format (use WAV, FLAC or AIFF)"};
  }
  // Only one or two channels get past here, which the channel mapping in Read depends on.
  if (info.channels < 1 || info.channels > 2) {
    throw Failure{path + ": " + std::to_string(info.channels) + " channels; only mono and stereo are supported"};
  }
  rate = info.samplerate;
  channels = info.channels;
  promised = info.frames;
  const WavLength length = CheckWavLength(path);
  // A cut-off regular WAV is caught before rendering: with strict it fails; otherwise one warning
  // is printed, and shortWarned stops EndedShort from reporting it again.
  if (length.known && length.held < length.promised) {
    const std::string what = path + ": the header promises " + std::to_string(length.promised) +
                             " frames but the file holds " + std::to_string(length.held) + " (a cut-off file?)";
    if (strict) throw Failure{what + "; refused with --strict"};
    std::fprintf(stderr, "warning: %s; rendering what is there\n", what.c_str());
    shortWarned = true;
  }
}

InputStream::~InputStream() {
  if (file) sf_close(file);
}

size_t InputStream::Read(double* left, double* right, size_t count) {
  size_t got = 0;
  if (!file) {
    // Demo reads clamp to what remains: with 1000 frames left and a count of 4096, got is 1000.
    got = std::min(count, demo.Frames() - std::min(demo.Frames(), demoPos));
    std::copy_n(demo.left.begin() + static_cast<std::ptrdiff_t>(demoPos), got, left);
    std::copy_n(demo.right.begin() + static_cast<std::ptrdiff_t>(demoPos), got, right);
    demoPos += got;
  } else if (!ended) {
    interleaved.resize(count * static_cast<size_t>(channels));
    const sf_count_t n = sf_readf_double(file, interleaved.data(), static_cast<sf_count_t>(count));
    got = n > 0 ? static_cast<size_t>(n) : 0;
    for (size_t i = 0; i < got; ++i) {
      left[i] = interleaved[i * static_cast<size_t>(channels)];
      // For mono, channels-1 is 0, so both sides take the single sample; for stereo, right takes
      // the second sample of each frame.
      right[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(channels) - 1];
    }
    // A negative count leaves got at 0, so nothing is copied before the throw.
    if (n < 0) throw Failure{"reading " + path + " failed: " + sf_strerror(file)};
  }
  for (size_t i = 0; i < got; ++i) {
    for (double* x : {&left[i], &right[i]}) {
      if (std::isfinite(*x)) continue;
      // Each NaN or infinity becomes silence; firstNonFinite keeps the first one's frame, so a NaN
      // at frame 5 of a read that starts at frame 100 records 105.
      if (nonFinite++ == 0) firstNonFinite = framesRead + i;
      *x = 0.0;
    }
  }
  framesRead += got;
  if (got < count) ended = true;
  return got;
}

bool InputStream::EndedShort() const {
  // True only for a file with a positive promised length below half the sf_count_t maximum that
  // was not already warned about and delivered fewer frames; the demo never reports.
  return file && !shortWarned && promised > 0 && promised < (std::numeric_limits<sf_count_t>::max() / 2) &&
         static_cast<sf_count_t>(framesRead) < promised;
}

OutputStream::OutputStream(const std::string& path, int format, int rate) : target(path) {
  const fs::path dir = FolderOf(target);
  // The hidden file sits beside the target, so the later rename stays in one folder; the process
  // id keeps concurrent renders apart.
  temp = dir / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()));
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  if (!sf_format_check(&info)) throw Failure{"the output format cannot hold " + std::to_string(rate) + " Hz audio"};
  // Watching starts before the file is created, so an interrupt during the open still removes it.
  WatchPartialOutput(temp);
  file = sf_open(temp.string().c_str(), SFM_WRITE, &info);
  if (!file) throw Failure{"cannot write " + path + ": " + sf_strerror(nullptr)};
  // Integer output formats clip samples outside -1..1 instead of wrapping; float WAV keeps them as
  // they are.
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The PEAK chunk carries a time stamp: without it the same render gives
  // the same bytes.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Without Commit the hidden file is closed and deleted, so an exception mid-render leaves no file
// behind.
OutputStream::~OutputStream() {
  if (file) sf_close(file);
  std::error_code ec;
  if (!committed) fs::remove(temp, ec);
  ForgetPartialOutput();
}

void OutputStream::Write(const double* interleaved, size_t frames) {
  if (!frames) return;
  if (sf_writef_double(file, interleaved, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
    throw Failure{"writing " + target.string() + " failed: " + sf_strerror(file)};
  }
}

void OutputStream::Commit() {
  // The result of the close is checked because it flushes buffered data; file is nulled first so
  // the destructor does not close it again.
  const int closed = sf_close(file);
  file = nullptr;
  if (closed != 0) throw Failure{"writing " + target.string() + " failed"};
  std::error_code ec;
  // The signal watch is dropped before any rename error is thrown; on failure committed stays
  // false, so the destructor deletes the hidden file.
  fs::rename(temp, target, ec);
  ForgetPartialOutput();
  if (ec) throw Failure{"cannot move the rendered file to " + target.string() + ": " + ec.message()};
  committed = true;
}

Audio ReadWhole(InputStream& in) {
  Audio a;
  a.rate = in.rate;
  // Each pass grows the buffers by 65536 frames and trims them to what was read; a file of exactly
  // 65536 frames takes one more read, which returns 0.
  constexpr size_t kChunk = 65536;
  for (;;) {
    const size_t at = a.left.size();
    a.left.resize(at + kChunk);
    a.right.resize(at + kChunk);
    const size_t got = in.Read(a.left.data() + at, a.right.data() + at, kChunk);
    a.left.resize(at + got);
    a.right.resize(at + got);
    if (got < kChunk) return a;
  }
}

}  // namespace ovra::render
