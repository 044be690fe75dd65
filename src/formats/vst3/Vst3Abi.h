/*
 * Describes in plain structs the binary layout that a VST3 plug-in and its host exchange: result
 * codes, 16-byte ids, flag constants, data structs and tables of function pointers. MakeUid builds
 * each id at compile time in the byte order of the building system. SameUid matches those ids
 * against the raw bytes a caller passes, so a queryInterface or createInstance implementation
 * compares the incoming pointer with the constants here. Static asserts pin each struct's size and
 * key offsets, so the build stops if a layout drifts from the 64-bit one. An object crosses the
 * boundary as a pointer to a struct whose first member points at a filled table.
 */
#pragma once
// Our own description of the VST3 binary interface, as far as Ovra and its
// test host use it. VST3 objects are COM-style: an interface pointer points
// at an object whose first member is a pointer to a table of functions, the
// first three of which are queryInterface, addRef and release; interfaces
// that extend another append their functions to the other's table. Here each
// table is a struct of function pointers (the `*Vtbl` structs) and each
// interface a struct holding a pointer to its table, so plug-in and host are
// written in plain C++ without classes of the SDK. Every function takes the
// interface pointer itself as its first argument.
//
// Traps the description takes care of:
//  - interface and class ids are 16 bytes whose order differs: Windows keeps
//    the GUID layout (first 32-bit word and two 16-bit words little-endian),
//    other systems the plain big-endian order of the four words;
//  - result codes differ too (Windows uses the HRESULT values);
//  - every struct has its members' natural alignment on 64-bit Windows and
//    Linux (the interface's own 4-byte packing header is no longer used by
//    any of its structs): ProcessSetup's rate sits at offset 16, not 12;
//  - strings in the audio structs are UTF-16 (char16_t), 128 units.

#include <cstddef>
#include <cstdint>

// The calling convention of every interface function: the system's own on
// 64-bit systems (32-bit Windows would need __stdcall; not built).
#define OVRA_VST3_CALL

namespace ovra::vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using char16 = char16_t;
using String128 = char16[128];
using FIDString = const char*;
using ParamID = uint32_t;
using ParamValue = double;
using UnitID = int32_t;
using ProgramListID = int32_t;
using SpeakerArrangement = uint64_t;
using MediaType = int32_t;
using BusDirection = int32_t;
using TUID = char[16];

#ifdef _WIN32
// Windows uses the system's HRESULT codes, so every failure here is negative and success is zero.
constexpr tresult kResultOk = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// Outside Windows only kNoInterface is negative, and kInvalidArgument through kOutOfMemory are
// positive. A test such as result < 0 therefore catches different failures on each system, so
// compare with these names instead.
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif
// kResultTrue is the same value as kResultOk, which is zero, while kResultFalse is 1. A tresult
// used as a yes/no answer therefore reads inverted against C++ truth: `if (result)` is taken when
// the answer is not kResultTrue.
constexpr tresult kResultTrue = kResultOk;

// An id from its four 32-bit words, in this system's byte order.
struct Uid {
  // The id's bytes in memory order, the form a TUID argument is compared against.
  uint8_t bytes[16];
};
// Example with l1 = 0x11223344 and l2 = 0x55667788: Windows yields 44 33 22 11 66 55 88 77 and
// other systems 11 22 33 44 55 66 77 88. l3 and l4 are written high byte first on both.
constexpr Uid MakeUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
#ifdef _WIN32
  return Uid{{uint8_t(l1), uint8_t(l1 >> 8), uint8_t(l1 >> 16), uint8_t(l1 >> 24), uint8_t(l2 >> 16), uint8_t(l2 >> 24),
              uint8_t(l2), uint8_t(l2 >> 8), uint8_t(l3 >> 24), uint8_t(l3 >> 16), uint8_t(l3 >> 8), uint8_t(l3),
              uint8_t(l4 >> 24), uint8_t(l4 >> 16), uint8_t(l4 >> 8), uint8_t(l4)}};
#else
  return Uid{{uint8_t(l1 >> 24), uint8_t(l1 >> 16), uint8_t(l1 >> 8), uint8_t(l1), uint8_t(l2 >> 24), uint8_t(l2 >> 16),
              uint8_t(l2 >> 8), uint8_t(l2), uint8_t(l3 >> 24), uint8_t(l3 >> 16), uint8_t(l3 >> 8), uint8_t(l3),
              uint8_t(l4 >> 24), uint8_t(l4 >> 16), uint8_t(l4 >> 8), uint8_t(l4)}};
#endif
}
// Compares 16 raw bytes at a with b, and returns false for a null a instead of reading it. The
// pointer must reach 16 readable bytes. Both sides use the same system's order, so no bytes are
// swapped here.
inline bool SameUid(const void* a, const Uid& b) {
  if (!a) return false;
  const auto* p = static_cast<const uint8_t*>(a);
  for (int i = 0; i < 16; ++i) {
    if (p[i] != b.bytes[i]) return false;
  }
  return true;
}

// Interface ids.
constexpr Uid kIidUnknown = MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// Each id goes through MakeUid, so the same four words give the correct bytes on either system.
// The words are the interface's binary identity, so changing one makes every lookup by that id
// fail.
constexpr Uid kIidPluginBase = MakeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
constexpr Uid kIidPluginFactory = MakeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
constexpr Uid kIidPluginFactory2 = MakeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Uid kIidPluginFactory3 = MakeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Uid kIidBStream = MakeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr Uid kIidComponent = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Uid kIidAudioProcessor = MakeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Uid kIidProcessContextRequirements = MakeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
constexpr Uid kIidEditController = MakeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Uid kIidComponentHandler = MakeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Uid kIidComponentHandler2 = MakeUid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
constexpr Uid kIidParamValueQueue = MakeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
constexpr Uid kIidParameterChanges = MakeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr Uid kIidUnitInfo = MakeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
constexpr Uid kIidUnitHandler = MakeUid(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
constexpr Uid kIidConnectionPoint = MakeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr Uid kIidHostApplication = MakeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
constexpr Uid kIidPluginCompatibility = MakeUid(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
constexpr Uid kIidPlugView = MakeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
constexpr Uid kIidPlugFrame = MakeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
constexpr Uid kIidPlugViewContentScaleSupport = MakeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
constexpr Uid kIidRunLoop = MakeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
constexpr Uid kIidEventHandler = MakeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
constexpr Uid kIidTimerHandler = MakeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// Class categories and the view type.
constexpr const char* kAudioEffectClass = "Audio Module Class";
// These strings are copied into PClassInfo's 32-char category field. "Component Controller Class"
// takes 26 chars plus its terminator, which fits.
constexpr const char* kComponentControllerClass = "Component Controller Class";
// createView is asked for a view by this name. The platform strings name the kind of parent window
// passed to isPlatformTypeSupported and attached.
constexpr const char* kViewTypeEditor = "editor";
constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// ---- Enumerations ---------------------------------------------------------------------------
constexpr MediaType kAudio = 0;
// kAudio and kEvent pick the bus kind, and kInput and kOutput its direction, in getBusCount,
// getBusInfo and activateBus.
constexpr MediaType kEvent = 1;
constexpr BusDirection kInput = 0;
constexpr BusDirection kOutput = 1;
constexpr int32_t kMainBus = 0;
constexpr uint32_t kBusDefaultActive = 1u << 0;
// kSample32 and kSample64 are the symbolicSampleSize values of ProcessSetup and ProcessData, and
// they decide which member of AudioBusBuffers' union holds the channel pointers. The three modes
// fill processMode.
constexpr int32_t kSample32 = 0;
constexpr int32_t kSample64 = 1;
constexpr int32_t kRealtime = 0;
constexpr int32_t kPrefetch = 1;
constexpr int32_t kOffline = 2;
// Values returned by getTailSamples: zero for no tail, and all bits set for a tail that never
// ends.
constexpr uint32_t kNoTail = 0;
constexpr uint32_t kInfiniteTail = 0xFFFFFFFFu;
// Speaker arrangements are bit masks, as the stereo value's left | right shows. They fill
// setBusArrangements and getBusArrangement.
constexpr SpeakerArrangement kSpeakerMono = 1ull << 19;
constexpr SpeakerArrangement kSpeakerStereo = 0x3;  // left | right

// Parameter flags.
constexpr int32_t kParamCanAutomate = 1 << 0;
// Bits OR-ed into ParameterInfo::flags. For example, kParamCanAutomate together with kParamIsList
// gives 1 | 8 = 9.
constexpr int32_t kParamIsReadOnly = 1 << 1;
constexpr int32_t kParamIsList = 1 << 3;
constexpr int32_t kParamIsHidden = 1 << 4;
constexpr int32_t kParamIsProgramChange = 1 << 15;
constexpr int32_t kParamIsBypass = 1 << 16;

// restartComponent flags.
constexpr int32_t kReloadComponent = 1 << 0;
// Bits OR-ed into restartComponent's flags argument, so one call can report several changes.
// Latency plus parameter values gives 8 | 4 = 12.
constexpr int32_t kIoChanged = 1 << 1;
constexpr int32_t kParamValuesChanged = 1 << 2;
constexpr int32_t kLatencyChanged = 1 << 3;
constexpr int32_t kParamTitlesChanged = 1 << 4;

// Process-context state bits.
constexpr uint32_t kCtxPlaying = 1u << 1;
// Bits of ProcessContext::state. Each *Valid bit says whether its fields were filled, so a field
// whose bit is clear holds no usable value; kCtxPlaying alone makes no tempo readable.
constexpr uint32_t kCtxCycleActive = 1u << 2;
constexpr uint32_t kCtxProjectTimeMusicValid = 1u << 9;
constexpr uint32_t kCtxTempoValid = 1u << 10;
constexpr uint32_t kCtxBarPositionValid = 1u << 11;
constexpr uint32_t kCtxCycleValid = 1u << 12;
constexpr uint32_t kCtxTimeSigValid = 1u << 13;

// Process-context requirement bits.
constexpr uint32_t kNeedProjectTimeMusic = 1u << 1;
// Bits that getProcessContextRequirements returns to ask for context fields. Tempo and time
// signature together give 64 | 32 = 96.
constexpr uint32_t kNeedBarPositionMusic = 1u << 2;
constexpr uint32_t kNeedCycleMusic = 1u << 3;
constexpr uint32_t kNeedTimeSignature = 1u << 5;
constexpr uint32_t kNeedTempo = 1u << 6;
constexpr uint32_t kNeedTransportState = 1u << 10;

// Factory flags and class cardinality.
constexpr int32_t kFactoryUnicode = 1 << 4;
// kFactoryUnicode goes in PFactoryInfo::flags. kManyInstances, the largest int32_t, is the
// cardinality of a class without an instance limit. kClassDistributable goes in the classFlags of
// PClassInfo2 and PClassInfoW.
constexpr int32_t kManyInstances = 0x7FFFFFFF;
constexpr uint32_t kClassDistributable = 1u << 0;

// kNoParentUnitId fills a root unit's parentUnitId, and kNoProgramListId marks a unit without a
// program list.
constexpr UnitID kRootUnitId = 0;
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

// ---- Factory structs (natural alignment) -----------------------------------------------------
struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  // flags sits at offset 448, after 64 + 256 + 128 bytes of text, which gives the asserted 452
  // with no padding.
  int32_t flags;
};
struct PClassInfo {
  // cid takes a Uid's raw bytes. The 16 + 4 + 32 + 64 = 116 bytes need no padding.
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
};
struct PClassInfo2 {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
  // After 116 bytes laid out like PClassInfo, classFlags and four strings add 4 + 128 + 3 * 64 =
  // 324 bytes, for 440 in all.
  uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};
struct PClassInfoW {
  TUID cid;
  int32_t cardinality;
  char category[32];
  // The names here are UTF-16, twice the bytes: 16 + 4 + 32 + 128 + 4 + 128 + 3 * 128 = 696.
  // classFlags at 180 is already 4-aligned.
  char16 name[64];
  uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};
struct ViewRect {
  // Width is right - left and height is bottom - top, so {10, 20, 410, 320} is 400 by 300.
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---- Audio structs (natural alignment) ---------------------------------------------------------
struct BusInfo {
  // Three int32_t, the 256-byte name and two more 4-byte fields give 12 + 256 + 8 = 276.
  MediaType mediaType;
  BusDirection direction;
  int32_t channelCount;
  String128 name;
  int32_t busType;  // 0 main, 1 aux
  uint32_t flags;
};
struct RoutingInfo {
  MediaType mediaType;
  int32_t busIndex;
  int32_t channel;
};
struct ProcessSetup {
  // 12 bytes of int32_t plus 4 of padding put the double on an 8-byte boundary, and the whole
  // struct rounds to 24.
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  double sampleRate;
};
struct AudioBusBuffers {
  // numChannels is followed by 4 bytes of padding, so silenceFlags lands at 8 and the pointer
  // union at 16.
  int32_t numChannels;
  uint64_t silenceFlags;
  // Only the member matching symbolicSampleSize is meaningful. Each points to numChannels channel
  // arrays.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};
struct Chord {
  // keyNote and rootNote are one byte each and chordMask two, which lets chord sit at 88 without
  // padding.
  uint8_t keyNote;
  uint8_t rootNote;
  int16_t chordMask;
};
struct FrameRate {
  uint32_t framesPerSecond;
  uint32_t flags;
};
struct ProcessContext {
  // state is followed by 4 bytes of padding, and sampleRate sits at 8. Three int64_t fill 16 to
  // 39, then five doubles end with tempo at 72. The time-signature ints sit at 80 and 84,
  // smpteOffsetSubframes at 92, frameRate at 96 and samplesToNextClock at 104, and 108 bytes round
  // to 112.
  uint32_t state;
  double sampleRate;
  int64_t projectTimeSamples;
  int64_t systemTime;
  int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  Chord chord;
  int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  int32_t samplesToNextClock;
};
// Declared only, so ProcessData can hold pointers to them. IParameterChanges gets its table
// further down.
struct IParameterChanges;
struct IEventList;
struct ProcessData {
  // Five int32_t fill 20 bytes, and padding brings the first pointer, inputs, to 24. Seven
  // pointers follow: 24 + 56 = 80. inputs and outputs point to arrays of numInputs and numOutputs
  // buses.
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t numSamples;
  int32_t numInputs;
  int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};
struct ParameterInfo {
  // id plus three 256-byte strings reach 772, and stepCount ends at 776, where the double sits
  // aligned. unitId and flags add 8, for 792.
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32_t stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32_t flags;
};
struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};
struct ProgramListInfo {
  // 4 + 256 + 4 = 264 bytes, as asserted below.
  ProgramListID id;
  String128 name;
  int32_t programCount;
};

// Each assert stops the build when a layout differs from the expected one. These five structs hold
// no pointers, so their sizes don't depend on pointer width.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(sizeof(BusInfo) == 276);
// From here the asserted offsets count pointers as 8 bytes, so a 32-bit build stops at this line
// instead of running with a wrong layout.
static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit systems");
static_assert(offsetof(ProcessSetup, sampleRate) == 16 && sizeof(ProcessSetup) == 24);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16 && sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104 && sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessData, inputs) == 24 && sizeof(ProcessData) == 80);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(sizeof(ProgramListInfo) == 264);

// ---- Interfaces -------------------------------------------------------------------------------
// The three functions every table starts with.
#define OVRA_VST3_UNKNOWN                                                          \
  tresult(OVRA_VST3_CALL* queryInterface)(void* self, const TUID iid, void** obj); \
  uint32_t(OVRA_VST3_CALL* addRef)(void* self);                                    \
  uint32_t(OVRA_VST3_CALL* release)(void* self)

// Any interface pointer can be viewed as an FUnknown, because every table begins with
// UnknownVtbl's three slots. vtbl->queryInterface then reaches the right function whatever the
// real interface is.
struct FUnknown;
struct UnknownVtbl {
  OVRA_VST3_UNKNOWN;
};
struct FUnknown {
  const UnknownVtbl* vtbl;
};

struct IBStream;
// Slot order is the binary contract, since callers index into the table by position. Inserting,
// removing or reordering a member, here or in any table, shifts every later function.
struct BStreamVtbl {
  OVRA_VST3_UNKNOWN;
  // read and write report the count actually moved through their last pointer, which lets a caller
  // see a short read at the end of a stream.
  tresult(OVRA_VST3_CALL* read)(void* self, void* buffer, int32_t numBytes, int32_t* numBytesRead);
  tresult(OVRA_VST3_CALL* write)(void* self, void* buffer, int32_t numBytes, int32_t* numBytesWritten);
  tresult(OVRA_VST3_CALL* seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
  tresult(OVRA_VST3_CALL* tell)(void* self, int64_t* pos);
};
struct IBStream {
  const BStreamVtbl* vtbl;
};

// One table serves the factory and both extensions: the IPluginFactory2 and IPluginFactory3
// functions follow the first four. A caller holding it as kIidPluginFactory uses only the leading
// slots, so one object can answer all three ids.
struct PluginFactoryVtbl {
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* getFactoryInfo)(void* self, PFactoryInfo* info);
  int32_t(OVRA_VST3_CALL* countClasses)(void* self);
  tresult(OVRA_VST3_CALL* getClassInfo)(void* self, int32_t index, PClassInfo* info);
  // cid and iid are typed FIDString but carry 16 raw id bytes, not text, so they are matched with
  // SameUid rather than a string comparison.
  tresult(OVRA_VST3_CALL* createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
  // IPluginFactory2
  tresult(OVRA_VST3_CALL* getClassInfo2)(void* self, int32_t index, PClassInfo2* info);
  // IPluginFactory3
  tresult(OVRA_VST3_CALL* getClassInfoUnicode)(void* self, int32_t index, PClassInfoW* info);
  tresult(OVRA_VST3_CALL* setHostContext)(void* self, FUnknown* context);
};
struct IPluginFactory {
  const PluginFactoryVtbl* vtbl;
};

struct IComponent;
struct ComponentVtbl {
  // IPluginBase's initialize and terminate come right after the three common slots, exactly as in
  // EditControllerVtbl, so both tables hold them at the same positions.
  OVRA_VST3_UNKNOWN;
  // IPluginBase
  tresult(OVRA_VST3_CALL* initialize)(void* self, FUnknown* context);
  tresult(OVRA_VST3_CALL* terminate)(void* self);
  // IComponent
  tresult(OVRA_VST3_CALL* getControllerClassId)(void* self, TUID classId);
  tresult(OVRA_VST3_CALL* setIoMode)(void* self, int32_t mode);
  int32_t(OVRA_VST3_CALL* getBusCount)(void* self, MediaType type, BusDirection dir);
  tresult(OVRA_VST3_CALL* getBusInfo)(void* self, MediaType type, BusDirection dir, int32_t index, BusInfo* bus);
  tresult(OVRA_VST3_CALL* getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
  // index counts the buses of the chosen kind and direction, starting from 0.
  tresult(OVRA_VST3_CALL* activateBus)(void* self, MediaType type, BusDirection dir, int32_t index, TBool state);
  tresult(OVRA_VST3_CALL* setActive)(void* self, TBool state);
  tresult(OVRA_VST3_CALL* setState)(void* self, IBStream* state);
  tresult(OVRA_VST3_CALL* getState)(void* self, IBStream* state);
};
struct IComponent {
  const ComponentVtbl* vtbl;
};

struct AudioProcessorVtbl {
  OVRA_VST3_UNKNOWN;
  // Each array holds one arrangement per bus, in bus order: numIns inputs and numOuts outputs.
  tresult(OVRA_VST3_CALL* setBusArrangements)(void* self, SpeakerArrangement* inputs, int32_t numIns,
                                              SpeakerArrangement* outputs, int32_t numOuts);
  tresult(OVRA_VST3_CALL* getBusArrangement)(void* self, BusDirection dir, int32_t index, SpeakerArrangement* arr);
  // Answers kResultTrue, which is 0, for a supported size.
  tresult(OVRA_VST3_CALL* canProcessSampleSize)(void* self, int32_t symbolicSampleSize);
  uint32_t(OVRA_VST3_CALL* getLatencySamples)(void* self);
  tresult(OVRA_VST3_CALL* setupProcessing)(void* self, ProcessSetup* setup);
  tresult(OVRA_VST3_CALL* setProcessing)(void* self, TBool state);
  tresult(OVRA_VST3_CALL* process)(void* self, ProcessData* data);
  uint32_t(OVRA_VST3_CALL* getTailSamples)(void* self);
};
struct IAudioProcessor {
  const AudioProcessorVtbl* vtbl;
};

struct ProcessContextRequirementsVtbl {
  OVRA_VST3_UNKNOWN;
  // Used through a pointer to this table alone; the result is kNeed* bits OR-ed together.
  uint32_t(OVRA_VST3_CALL* getProcessContextRequirements)(void* self);
};

struct IParamValueQueue;
struct ParamValueQueueVtbl {
  OVRA_VST3_UNKNOWN;
  // A queue holds the points of one parameter. getPointCount gives their number, and getPoint
  // returns each point's sample offset within the block and its normalized value.
  ParamID(OVRA_VST3_CALL* getParameterId)(void* self);
  int32_t(OVRA_VST3_CALL* getPointCount)(void* self);
  tresult(OVRA_VST3_CALL* getPoint)(void* self, int32_t index, int32_t* sampleOffset, ParamValue* value);
  tresult(OVRA_VST3_CALL* addPoint)(void* self, int32_t sampleOffset, ParamValue value, int32_t* index);
};
struct IParamValueQueue {
  const ParamValueQueueVtbl* vtbl;
};

struct ParameterChangesVtbl {
  OVRA_VST3_UNKNOWN;
  // getParameterData takes an index below getParameterCount. addParameterData returns the queue
  // for *id and reports its index through the last pointer.
  int32_t(OVRA_VST3_CALL* getParameterCount)(void* self);
  IParamValueQueue*(OVRA_VST3_CALL* getParameterData)(void* self, int32_t index);
  IParamValueQueue*(OVRA_VST3_CALL* addParameterData)(void* self, const ParamID* id, int32_t* index);
};
struct IParameterChanges {
  const ParameterChangesVtbl* vtbl;
};

struct IComponentHandler;
struct IPlugView;
struct EditControllerVtbl {
  OVRA_VST3_UNKNOWN;
  // IPluginBase
  tresult(OVRA_VST3_CALL* initialize)(void* self, FUnknown* context);
  tresult(OVRA_VST3_CALL* terminate)(void* self);
  // IEditController
  tresult(OVRA_VST3_CALL* setComponentState)(void* self, IBStream* state);
  tresult(OVRA_VST3_CALL* setState)(void* self, IBStream* state);
  tresult(OVRA_VST3_CALL* getState)(void* self, IBStream* state);
  int32_t(OVRA_VST3_CALL* getParameterCount)(void* self);
  tresult(OVRA_VST3_CALL* getParameterInfo)(void* self, int32_t paramIndex, ParameterInfo* info);
  // A String128 parameter decays to a char16 pointer, so the array size is not part of its type
  // and the callee writes into a caller buffer of 128 UTF-16 units.
  tresult(OVRA_VST3_CALL* getParamStringByValue)(void* self, ParamID id, ParamValue valueNormalized, String128 string);
  tresult(OVRA_VST3_CALL* getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* valueNormalized);
  // These two map between a parameter's normalized value and its plain value, while
  // getParamNormalized and setParamNormalized work only in normalized values.
  ParamValue(OVRA_VST3_CALL* normalizedParamToPlain)(void* self, ParamID id, ParamValue valueNormalized);
  ParamValue(OVRA_VST3_CALL* plainParamToNormalized)(void* self, ParamID id, ParamValue plainValue);
  ParamValue(OVRA_VST3_CALL* getParamNormalized)(void* self, ParamID id);
  tresult(OVRA_VST3_CALL* setParamNormalized)(void* self, ParamID id, ParamValue value);
  // The plug-in calls beginEdit, performEdit, endEdit and restartComponent on the handler given
  // here.
  tresult(OVRA_VST3_CALL* setComponentHandler)(void* self, IComponentHandler* handler);
  IPlugView*(OVRA_VST3_CALL* createView)(void* self, FIDString name);
};
struct IEditController {
  const EditControllerVtbl* vtbl;
};

struct ComponentHandlerVtbl {
  // An edit gesture on one id is beginEdit, any number of performEdit calls with normalized
  // values, then endEdit.
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* beginEdit)(void* self, ParamID id);
  tresult(OVRA_VST3_CALL* performEdit)(void* self, ParamID id, ParamValue valueNormalized);
  tresult(OVRA_VST3_CALL* endEdit)(void* self, ParamID id);
  tresult(OVRA_VST3_CALL* restartComponent)(void* self, int32_t flags);
};
struct IComponentHandler {
  const ComponentHandlerVtbl* vtbl;
};

struct UnitHandlerVtbl {
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* notifyUnitSelection)(void* self, UnitID unitId);
  tresult(OVRA_VST3_CALL* notifyProgramListChange)(void* self, ProgramListID listId, int32_t programIndex);
};
struct IUnitHandler {
  const UnitHandlerVtbl* vtbl;
};

struct UnitInfoVtbl {
  OVRA_VST3_UNKNOWN;
  int32_t(OVRA_VST3_CALL* getUnitCount)(void* self);
  tresult(OVRA_VST3_CALL* getUnitInfo)(void* self, int32_t unitIndex, UnitInfo* info);
  int32_t(OVRA_VST3_CALL* getProgramListCount)(void* self);
  tresult(OVRA_VST3_CALL* getProgramListInfo)(void* self, int32_t listIndex, ProgramListInfo* info);
  // name receives at most 128 UTF-16 units, the same buffer rule as every String128 parameter.
  tresult(OVRA_VST3_CALL* getProgramName)(void* self, ProgramListID listId, int32_t programIndex, String128 name);
  tresult(OVRA_VST3_CALL* getProgramInfo)(void* self, ProgramListID listId, int32_t programIndex,
                                          const char* attributeId, String128 attributeValue);
  tresult(OVRA_VST3_CALL* hasProgramPitchNames)(void* self, ProgramListID listId, int32_t programIndex);
  tresult(OVRA_VST3_CALL* getProgramPitchName)(void* self, ProgramListID listId, int32_t programIndex,
                                               int16_t midiPitch, String128 name);
  UnitID(OVRA_VST3_CALL* getSelectedUnit)(void* self);
  tresult(OVRA_VST3_CALL* selectUnit)(void* self, UnitID unitId);
  tresult(OVRA_VST3_CALL* getUnitByBus)(void* self, MediaType type, BusDirection dir, int32_t busIndex, int32_t channel,
                                        UnitID* unitId);
  tresult(OVRA_VST3_CALL* setUnitProgramData)(void* self, int32_t listOrUnitId, int32_t programIndex, IBStream* data);
};
struct IUnitInfo {
  const UnitInfoVtbl* vtbl;
};

struct IConnectionPoint;
struct ConnectionPointVtbl {
  OVRA_VST3_UNKNOWN;
  // connect pairs two connection points so that notify on one reaches the other; disconnect ends
  // the pairing.
  tresult(OVRA_VST3_CALL* connect)(void* self, IConnectionPoint* other);
  tresult(OVRA_VST3_CALL* disconnect)(void* self, IConnectionPoint* other);
  tresult(OVRA_VST3_CALL* notify)(void* self, FUnknown* message);
};
struct IConnectionPoint {
  const ConnectionPointVtbl* vtbl;
};

struct HostApplicationVtbl {
  OVRA_VST3_UNKNOWN;
  // getName writes into a 128-unit UTF-16 buffer. createInstance takes its class and interface ids
  // as raw 16-byte TUID arrays.
  tresult(OVRA_VST3_CALL* getName)(void* self, String128 name);
  tresult(OVRA_VST3_CALL* createInstance)(void* self, TUID cid, TUID iid, void** obj);
};
struct IHostApplication {
  const HostApplicationVtbl* vtbl;
};

struct PluginCompatibilityVtbl {
  OVRA_VST3_UNKNOWN;
  // Used through a pointer to this table alone; the JSON text is written into the given stream.
  tresult(OVRA_VST3_CALL* getCompatibilityJSON)(void* self, IBStream* stream);
};

struct IPlugFrame;
struct PlugViewVtbl {
  OVRA_VST3_UNKNOWN;
  // An editor is opened by checking a platform string with isPlatformTypeSupported and then
  // passing the parent window and that string to attached. removed detaches it.
  tresult(OVRA_VST3_CALL* isPlatformTypeSupported)(void* self, FIDString type);
  tresult(OVRA_VST3_CALL* attached)(void* self, void* parent, FIDString type);
  tresult(OVRA_VST3_CALL* removed)(void* self);
  tresult(OVRA_VST3_CALL* onWheel)(void* self, float distance);
  tresult(OVRA_VST3_CALL* onKeyDown)(void* self, char16 key, int16_t keyCode, int16_t modifiers);
  tresult(OVRA_VST3_CALL* onKeyUp)(void* self, char16 key, int16_t keyCode, int16_t modifiers);
  tresult(OVRA_VST3_CALL* getSize)(void* self, ViewRect* size);
  // onSize and checkSizeConstraint take non-const rects, so the callee can adjust the size it is
  // offered.
  tresult(OVRA_VST3_CALL* onSize)(void* self, ViewRect* newSize);
  tresult(OVRA_VST3_CALL* onFocus)(void* self, TBool state);
  // The frame passed here is the one whose resizeView the view calls to request a new size.
  tresult(OVRA_VST3_CALL* setFrame)(void* self, IPlugFrame* frame);
  tresult(OVRA_VST3_CALL* canResize)(void* self);
  tresult(OVRA_VST3_CALL* checkSizeConstraint)(void* self, ViewRect* rect);
};
struct IPlugView {
  const PlugViewVtbl* vtbl;
};

struct PlugFrameVtbl {
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* resizeView)(void* self, IPlugView* view, ViewRect* newSize);
};
struct IPlugFrame {
  const PlugFrameVtbl* vtbl;
};

struct PlugViewContentScaleSupportVtbl {
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* setContentScaleFactor)(void* self, float factor);
};
struct IPlugViewContentScaleSupport {
  const PlugViewContentScaleSupportVtbl* vtbl;
};

// Linux: the host's run loop, offered by the plug frame (or the host
// context), runs an editor's timers and file-descriptor watches on the
// host's user-interface thread.
struct EventHandlerVtbl {
  OVRA_VST3_UNKNOWN;
  // Called when a descriptor watched through registerEventHandler is ready.
  void(OVRA_VST3_CALL* onFDIsSet)(void* self, int fd);
};
struct IEventHandler {
  const EventHandlerVtbl* vtbl;
};
struct TimerHandlerVtbl {
  OVRA_VST3_UNKNOWN;
  // Called at the interval, in milliseconds, given to registerTimer.
  void(OVRA_VST3_CALL* onTimer)(void* self);
};
struct ITimerHandler {
  const TimerHandlerVtbl* vtbl;
};
struct RunLoopVtbl {
  OVRA_VST3_UNKNOWN;
  tresult(OVRA_VST3_CALL* registerEventHandler)(void* self, IEventHandler* handler, int fd);
  // Unregistering takes only the handler pointer, so the same object must be passed that was
  // registered.
  tresult(OVRA_VST3_CALL* unregisterEventHandler)(void* self, IEventHandler* handler);
  tresult(OVRA_VST3_CALL* registerTimer)(void* self, ITimerHandler* handler, uint64_t milliseconds);
  tresult(OVRA_VST3_CALL* unregisterTimer)(void* self, ITimerHandler* handler);
};
struct IRunLoop {
  const RunLoopVtbl* vtbl;
};

#undef OVRA_VST3_UNKNOWN

// The module's entry points, by their exported names.
using GetFactoryProc = IPluginFactory*(OVRA_VST3_CALL*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();

// The VST3 class id of a plug-in that replaces a VST 2.4 one: "VST" (or
// "VSE" for the controller), the VST 2.4 unique id, and the first nine
// characters of the lower-case name, read as 32 hex digits.
constexpr Uid ClassIdFromVst2(int32_t uniqueId, const char* lowerName, bool controller) {
  // The three tag letters fill the low 24 bits, so b[0] to b[2] below get them high byte first.
  const uint32_t tag = controller ? (uint32_t('V') << 16 | uint32_t('S') << 8 | uint32_t('E'))
                                  : (uint32_t('V') << 16 | uint32_t('S') << 8 | uint32_t('T'));
  // b holds the sixteen bytes in plain order: the tag in b[0..2], the unique id high byte first in
  // b[3..6], and the name in b[7..15].
  uint8_t b[16] = {};
  b[0] = uint8_t(tag >> 16);
  b[1] = uint8_t(tag >> 8);
  b[2] = uint8_t(tag);
  // The cast keeps a negative id's bit pattern, so its four bytes are stored unchanged, without
  // sign extension.
  const auto id = static_cast<uint32_t>(uniqueId);
  b[3] = uint8_t(id >> 24);
  b[4] = uint8_t(id >> 16);
  b[5] = uint8_t(id >> 8);
  b[6] = uint8_t(id);
  // After the terminator the loop neither reads nor copies characters, so a short name never has
  // its end overrun and is padded with zeros. A longer name is cut after nine, and "ab" gives 'a',
  // 'b' and seven zeros.
  bool ended = false;
  for (int i = 0; i < 9; ++i) {
    if (!ended && lowerName[i] == '\0') ended = true;
    b[7 + i] = ended ? 0 : uint8_t(lowerName[i]);
  }
  // word packs four bytes of b high byte first. MakeUid's non-Windows branch then gives b back
  // unchanged, while the Windows branch regroups the first eight bytes into the GUID layout.
  auto word = [&](int k) {
    return uint32_t(b[4 * k]) << 24 | uint32_t(b[4 * k + 1]) << 16 | uint32_t(b[4 * k + 2]) << 8 |
           uint32_t(b[4 * k + 3]);
  };
  // Example: "VST", uniqueId 0x41424344 and name "ab" give b = 56 53 54 41 42 43 44 'a' 'b'
  // followed by zeros, so word(0) is 0x56535441.
  return MakeUid(word(0), word(1), word(2), word(3));
}

}  // namespace ovra::vst3
