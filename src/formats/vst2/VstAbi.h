#pragma once
// The VST 2.4 binary interface as a host and a plug-in module see it: the effect
// record, the dispatcher and host-callback opcodes, the time-information record
// and the few auxiliary records we exchange. Written from the published binary
// layout; field order, sizes and numeric values are what hosts rely on.
//
// Everything is plain C layout (64-bit: pointers and intptr_t are 8 bytes, the
// compiler's natural alignment matches the layout hosts were built with).

#include <cstddef>
#include <cstdint>

namespace ovra::vst {

struct Effect;

// Host side: the callback a host hands to the entry point.
using HostCallback = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// Plug-in side: the function pointers stored in the effect record.
using DispatcherProc = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(Effect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(Effect* effect, int32_t index, float value);
using GetParameterProc = float (*)(Effect* effect, int32_t index);

// The module's two exported entry points share this signature.
using EntryProc = Effect* (*)(HostCallback host);

constexpr int32_t kEffectMagic = 0x56737450;  // 'VstP'

// The effect record, shared by host and plug-in for the life of the instance.
struct Effect {
  int32_t magic = kEffectMagic;
  DispatcherProc dispatcher = nullptr;
  ProcessProc processAccumulating = nullptr;  // obsolete accumulating process; left null
  SetParameterProc setParameter = nullptr;
  GetParameterProc getParameter = nullptr;
  int32_t numPrograms = 0;
  int32_t numParams = 0;
  int32_t numInputs = 0;
  int32_t numOutputs = 0;
  int32_t flags = 0;
  intptr_t hostReserved1 = 0;  // for the host's own use
  intptr_t hostReserved2 = 0;
  int32_t initialDelay = 0;   // latency in samples, read by the host at resume
  int32_t realQualities = 0;  // obsolete
  int32_t offQualities = 0;   // obsolete
  float ioRatio = 1.0f;       // obsolete
  void* object = nullptr;     // the plug-in's instance
  void* user = nullptr;
  int32_t uniqueId = 0;
  int32_t version = 0;
  ProcessProc processReplacing = nullptr;
  ProcessDoubleProc processDoubleReplacing = nullptr;
  char future[56] = {};
};

static_assert(sizeof(void*) != 8 || sizeof(Effect) == 192, "effect record layout");
static_assert(sizeof(void*) != 8 || offsetof(Effect, initialDelay) == 80, "effect record layout");
static_assert(sizeof(void*) != 8 || offsetof(Effect, object) == 96, "effect record layout");
static_assert(sizeof(void*) != 8 || offsetof(Effect, processReplacing) == 120, "effect record layout");

// Effect record flags.
enum EffectFlags : int32_t {
  kFlagHasEditor = 1 << 0,
  kFlagCanReplacing = 1 << 4,
  kFlagProgramChunks = 1 << 5,
  kFlagIsSynth = 1 << 8,
  kFlagNoSoundInStop = 1 << 9,
  kFlagCanDoubleReplacing = 1 << 12,
};

// Opcodes the host sends through the dispatcher.
enum EffectOpcode : int32_t {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,
  effSetChunk = 24,
  effProcessEvents = 25,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,
  effGetTailSize = 52,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetProcessPrecision = 77,
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Opcodes the plug-in sends through the host callback.
enum HostOpcode : int32_t {
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
  audioMasterIOChanged = 13,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetInputLatency = 18,
  audioMasterGetOutputLatency = 19,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetAutomationState = 24,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterVendorSpecific = 35,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterGetDirectory = 41,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
};

// What audioMasterGetCurrentProcessLevel answers for the calling thread.
enum ProcessLevel : intptr_t {
  kProcessLevelUnknown = 0,
  kProcessLevelUser = 1,      // the user-interface thread
  kProcessLevelRealtime = 2,  // the audio thread, in real time
  kProcessLevelPrefetch = 3,
  kProcessLevelOffline = 4,
};

// Plug-in categories answered to effGetPlugCategory.
enum PlugCategory : int32_t {
  kCategoryUnknown = 0,
  kCategoryEffect = 1,
  kCategorySynth = 2,
  kCategoryAnalysis = 3,
  kCategoryMastering = 4,
  kCategorySpatializer = 5,
  kCategoryRoomFx = 6,
};

// Time information returned by audioMasterGetTime.
struct TimeInfo {
  double samplePos;   // always valid
  double sampleRate;  // always valid
  double nanoSeconds;
  double ppqPos;       // quarter notes
  double tempo;        // beats per minute
  double barStartPos;  // quarter notes
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};

static_assert(sizeof(TimeInfo) == 88, "time information layout");

// TimeInfo::flags, and the request mask passed as `value` to audioMasterGetTime.
enum TimeInfoFlags : int32_t {
  kTransportChanged = 1 << 0,
  kTransportPlaying = 1 << 1,
  kTransportCycleActive = 1 << 2,
  kTransportRecording = 1 << 3,
  kAutomationWriting = 1 << 6,
  kAutomationReading = 1 << 7,
  kNanosValid = 1 << 8,
  kPpqPosValid = 1 << 9,
  kTempoValid = 1 << 10,
  kBarsValid = 1 << 11,
  kCyclePosValid = 1 << 12,
  kTimeSigValid = 1 << 13,
  kSmpteValid = 1 << 14,
  kClockValid = 1 << 15,
};

// Editor rectangle returned by effEditGetRect (note the top-left-bottom-right order).
struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Pin description for effGetInputProperties / effGetOutputProperties.
struct PinProperties {
  char label[64];
  int32_t flags;
  int32_t arrangementType;
  char shortLabel[8];
  char future[48];
};

static_assert(sizeof(PinProperties) == 128, "pin properties layout");

enum PinFlags : int32_t {
  kPinIsActive = 1 << 0,
  kPinIsStereo = 1 << 1,
  kPinUseSpeaker = 1 << 2,
};

// Speaker arrangement exchanged by effSetSpeakerArrangement / effGetSpeakerArrangement.
struct SpeakerProperties {
  float azimuth;
  float elevation;
  float radius;
  float reserved;
  char name[64];
  int32_t type;
  char future[28];
};

struct SpeakerArrangement {
  int32_t type;
  int32_t numChannels;
  SpeakerProperties speakers[8];
};

static_assert(sizeof(SpeakerProperties) == 112, "speaker properties layout");

enum SpeakerArrangementType : int32_t {
  kSpeakerArrangementMono = 0,
  kSpeakerArrangementStereo = 1,
};

enum ProcessPrecision : int32_t {
  kProcessPrecision32 = 0,
  kProcessPrecision64 = 1,
};

// String buffer sizes, terminator included. The host allocates the buffer; the
// classic parameter limit of 8 bytes is ignored by every current host, which
// allocate at least 64 bytes, but we never write more than kParamStringSize.
constexpr int kParamStringSize = 32;
constexpr int kProgramNameSize = 24;
constexpr int kEffectNameSize = 32;
constexpr int kVendorStringSize = 64;
constexpr int kProductStringSize = 64;

constexpr intptr_t kVstVersion = 2400;

}  // namespace ovra::vst
