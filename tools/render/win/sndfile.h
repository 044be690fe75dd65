#pragma once
// Windows builds of the render host: the few audio-file calls it makes,
// answered for WAV files (sndfile_win.cpp), since libsndfile is not built for
// MinGW-w64. Reads PCM 16/24/32-bit and float 32/64-bit WAV (plain or
// extensible); writes 32-bit float WAV. Other formats fail with a message.
// Only this directory's Windows targets put it on the include path.
#include <cstdint>

typedef int64_t sf_count_t;

struct SF_INFO {
  sf_count_t frames;
  int samplerate;
  int channels;
  int format;
  int sections;
  int seekable;
};

struct SNDFILE;

enum { SFM_READ = 1, SFM_WRITE = 2 };
enum {
  SF_FORMAT_WAV = 0x010000,
  SF_FORMAT_AIFF = 0x020000,
  SF_FORMAT_WAVEX = 0x030000,
  SF_FORMAT_FLAC = 0x040000,
  SF_FORMAT_RF64 = 0x050000,
  SF_FORMAT_PCM_16 = 0x0002,
  SF_FORMAT_PCM_24 = 0x0003,
  SF_FORMAT_PCM_32 = 0x0004,
  SF_FORMAT_FLOAT = 0x0006,
  SF_FORMAT_DOUBLE = 0x0007,
  SF_FORMAT_SUBMASK = 0x0000FFFF,
  SF_FORMAT_TYPEMASK = 0x0FFF0000,
};
enum { SFC_SET_CLIPPING = 1, SFC_SET_ADD_PEAK_CHUNK = 2 };
enum { SF_FALSE = 0, SF_TRUE = 1 };

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info);
// A path in the system's wide characters (what std::filesystem::path holds on Windows).
SNDFILE* sf_open(const wchar_t* path, int mode, SF_INFO* info);
int sf_close(SNDFILE* file);
// Message of the last failed sf_open (file null) or of that file's last failure.
const char* sf_strerror(SNDFILE* file);
int sf_format_check(const SF_INFO* info);
int sf_command(SNDFILE* file, int command, void* data, int size);
sf_count_t sf_readf_double(SNDFILE* file, double* frames, sf_count_t count);
sf_count_t sf_writef_double(SNDFILE* file, const double* frames, sf_count_t count);
