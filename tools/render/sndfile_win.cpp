// WAV reading and writing for the render host's Windows build (win/sndfile.h).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/sndfile.h"

// One open file for either mode; `mode` decides which fields matter, and the read and write calls
// each refuse a handle opened for the other mode. sf_open creates it with new, and only sf_close
// or Fail deletes it.
struct SNDFILE {
  std::FILE* file = nullptr;
  int mode = 0;
  // When reading, OpenRead fills this and copies it to the caller; when writing, it is the
  // caller's SF_INFO, whose channels and rate go into the header.
  SF_INFO info{};
  // Reading: sample encoding and position in the data chunk.
  int bits = 0;
  bool isFloat = false;
  // Counts down as frames are read, so reading stops at the end of the data chunk and never
  // reaches a chunk that follows it.
  sf_count_t framesLeft = 0;
  // Writing: frames written so far (the header is completed on close).
  sf_count_t written = 0;
  // Set only by a failed write; sf_strerror returns it for this handle.
  std::string error;
};

namespace {

// Reason for the last failed open, one for the whole process; sf_strerror with a null file returns
// it.
std::string openError = "no error";

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Records why an open failed, closes and frees a half-built handle if there is one, and returns
// the null that sf_open hands back.
SNDFILE* Fail(SNDFILE* f, const std::string& why) {
  openError = why;
  if (f) {
    if (f->file) std::fclose(f->file);
    delete f;
  }
  return nullptr;
}

// UTF-8 path to the wide characters the C runtime opens files with.
std::wstring Wide(const char* path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, w.data(), n);
  return w;
}

// Walks the chunks after the 12-byte RIFF header, decoding fmt and skipping others, and stops at
// the first data chunk with the file positioned at its first sample.
SNDFILE* OpenRead(const wchar_t* path, SF_INFO* info) {
  auto* f = new SNDFILE;
  f->mode = SFM_READ;
  f->file = _wfopen(path, L"rb");
  if (!f->file) return Fail(f, "cannot open the file");
  unsigned char riff[12];
  if (std::fread(riff, 1, 12, f->file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Fail(f, "not a WAV file (this build reads WAV only)");
  }
  bool haveFormat = false;
  int format = SF_FORMAT_WAV;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, f->file) != 8) return Fail(f, "WAV file without a data chunk");
    const uint32_t size = Le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) return Fail(f, "malformed WAV format chunk");
      // Chunks are padded to an even length, so a 17-byte chunk reads 18 bytes and the next chunk
      // header stays aligned; the 16-byte minimum keeps offsets 2 to 15 inside the buffer.
      std::vector<unsigned char> fmt(size + (size & 1));
      if (std::fread(fmt.data(), 1, fmt.size(), f->file) != fmt.size()) return Fail(f, "truncated WAV file");
      uint16_t tag = Le16(&fmt[0]);
      if (tag == 0xFFFE && size >= 40) {  // extensible: the sub-format's first two bytes are the tag
        tag = Le16(&fmt[24]);
        format = SF_FORMAT_WAVEX;
      }
      f->info.channels = Le16(&fmt[2]);
      f->info.samplerate = int(Le32(&fmt[4]));
      f->bits = Le16(&fmt[14]);
      f->isFloat = tag == 3;
      if (!((tag == 1 && (f->bits == 16 || f->bits == 24 || f->bits == 32)) ||
            (tag == 3 && (f->bits == 32 || f->bits == 64)))) {
        return Fail(f, "unsupported WAV sample encoding");
      }
      if (f->info.channels < 1 || f->info.samplerate <= 0) return Fail(f, "malformed WAV format chunk");
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) return Fail(f, "WAV data before its format");
      // A 96000-byte chunk of 24-bit stereo gives 96000 / (3 * 2) = 16000 frames; the integer
      // division drops a trailing partial frame.
      f->framesLeft = sf_count_t(size) / (sf_count_t(f->bits / 8) * f->info.channels);
      break;
    } else if (std::fseek(f->file, long(size + (size & 1)), SEEK_CUR) != 0) {
      return Fail(f, "truncated WAV file");
    }
  }
  // Maps the accepted encoding to its subtype flag; 24-bit PCM in an extensible file reports
  // SF_FORMAT_WAVEX | SF_FORMAT_PCM_24.
  const int sub = f->isFloat ? (f->bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE)
                             : (f->bits == 16   ? SF_FORMAT_PCM_16
                                : f->bits == 24 ? SF_FORMAT_PCM_24
                                                : SF_FORMAT_PCM_32);
  f->info.format = format | sub;
  f->info.frames = f->framesLeft;
  f->info.sections = 1;
  f->info.seekable = 1;
  *info = f->info;
  return f;
}

// The 44-byte header of a 32-bit float WAV with `frames` frames.
void FloatHeader(unsigned char* h, int channels, int rate, sf_count_t frames) {
  // With 1000 stereo frames: 8000 data bytes and a RIFF size of 36 + 8000 = 8036, the file length
  // minus the first 8 bytes.
  const uint32_t dataBytes = uint32_t(frames * channels * 4);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 3);  // IEEE float
  Put16(h + 22, uint16_t(channels));
  Put32(h + 24, uint32_t(rate));
  Put32(h + 28, uint32_t(rate * channels * 4));
  Put16(h + 32, uint16_t(channels * 4));
  Put16(h + 34, 32);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

}  // namespace

// Returns 1 only for 32-bit float WAV with 1 to 64 channels and a positive rate, the one layout
// sf_open writes; anything else gives 0.
int sf_format_check(const SF_INFO* info) {
  return info && info->format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT) && info->channels >= 1 && info->channels <= 64 &&
         info->samplerate > 0;
}

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
  if (!path) return Fail(nullptr, "invalid arguments");
  return sf_open(Wide(path).c_str(), mode, info);
}

SNDFILE* sf_open(const wchar_t* path, int mode, SF_INFO* info) {
  if (!path || !info) return Fail(nullptr, "invalid arguments");
  if (mode == SFM_READ) return OpenRead(path, info);
  if (mode != SFM_WRITE) return Fail(nullptr, "unsupported mode");
  if (!sf_format_check(info)) return Fail(nullptr, "this build writes 32-bit float WAV only");
  auto* f = new SNDFILE;
  f->mode = SFM_WRITE;
  f->info = *info;
  f->file = _wfopen(path, L"wb");
  if (!f->file) return Fail(f, "cannot create the file");
  unsigned char header[44];
  // The header first claims zero frames; sf_close rewrites it with `written`, so a file that is
  // never closed keeps a header that says it is empty.
  FloatHeader(header, info->channels, info->samplerate, 0);
  if (std::fwrite(header, 1, sizeof header, f->file) != sizeof header) return Fail(f, "cannot write the file");
  return f;
}

const char* sf_strerror(SNDFILE* file) { return file ? file->error.c_str() : openError.c_str(); }

// Only SFC_SET_CLIPPING reports success, and it changes nothing; every other command returns 0.
int sf_command(SNDFILE*, int command, void*, int) { return command == SFC_SET_CLIPPING ? SF_TRUE : 0; }

sf_count_t sf_readf_double(SNDFILE* f, double* out, sf_count_t count) {
  if (!f || f->mode != SFM_READ || count < 0) return -1;
  const int bytes = f->bits / 8;
  // Never asks for more than the data chunk still holds; once it is used up, n is 0 and the call
  // returns 0.
  const sf_count_t n = count < f->framesLeft ? count : f->framesLeft;
  std::vector<unsigned char> raw(size_t(n) * size_t(f->info.channels) * size_t(bytes));
  // Counts whole frames only: a short read from a truncated file drops the partial frame and
  // returns fewer than n.
  const size_t got = std::fread(raw.data(), 1, raw.size(), f->file) / size_t(bytes * f->info.channels);
  const size_t samples = got * size_t(f->info.channels);
  for (size_t i = 0; i < samples; ++i) {
    const unsigned char* p = raw.data() + i * size_t(bytes);
    double v = 0.0;
    if (f->isFloat && bytes == 4) {
      float x;
      std::memcpy(&x, p, 4);
      v = x;
    } else if (f->isFloat) {
      std::memcpy(&v, p, 8);
    } else if (bytes == 2) {
      // Integer samples are divided by 2^(bits-1): 16-bit -32768 gives -1.0, and 32767 gives about
      // 0.99997.
      v = int16_t(Le16(p)) / 32768.0;
    } else if (bytes == 3) {
      // The three bytes fill the top of a 32-bit word so the sign lands in bit 31, then scale as
      // 32-bit; bytes 00 00 80 give -1.0.
      v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) / 2147483648.0;
    } else {
      v = int32_t(Le32(p)) / 2147483648.0;
    }
    out[i] = v;
  }
  f->framesLeft -= sf_count_t(got);
  return sf_count_t(got);
}

sf_count_t sf_writef_double(SNDFILE* f, const double* frames, sf_count_t count) {
  if (!f || f->mode != SFM_WRITE || count < 0) return -1;
  const size_t samples = size_t(count) * size_t(f->info.channels);
  std::vector<unsigned char> raw(samples * 4);
  for (size_t i = 0; i < samples; ++i) {
    // Values beyond ±1 are written as they are, not clipped.
    const float x = static_cast<float>(frames[i]);
    std::memcpy(raw.data() + i * 4, &x, 4);  // little-endian, as WAV stores it
  }
  // On a failed write nothing of this block is added to `written`, even if part of it reached the
  // file; the call returns 0 and leaves the reason in error.
  if (std::fwrite(raw.data(), 1, raw.size(), f->file) != raw.size()) {
    f->error = "cannot write the file";
    return 0;
  }
  f->written += count;
  return count;
}

int sf_close(SNDFILE* f) {
  if (!f) return -1;
  int result = 0;
  if (f->mode == SFM_WRITE) {
    unsigned char header[44];
    FloatHeader(header, f->info.channels, f->info.samplerate, f->written);
    // Puts the final frame count into the header at the start of the file; a failed seek or write
    // makes the result -1, but the file is still closed and the handle freed.
    if (std::fseek(f->file, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, f->file) != sizeof header) {
      result = -1;
    }
  }
  if (std::fclose(f->file) != 0) result = -1;
  delete f;
  return result;
}
