#include "platform/PluginBase.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <type_traits>

namespace ovra {

namespace {

constexpr int kDefaultBufferFrames = 512;

std::vector<std::pair<int, int>> ParseChannelIO(const std::string& text) {
  std::vector<std::pair<int, int>> configs;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    int in = 0;
    int out = 0;
    if (std::sscanf(word.c_str(), "%d-%d", &in, &out) == 2 && in >= 0 && out >= 1 && in <= 2 && out <= 2) {
      configs.emplace_back(in, out);
    }
  }
  if (configs.empty()) configs.emplace_back(2, 2);
  return configs;
}

// Longest preset name a bank may carry; anything longer is not a bank of ours.
constexpr int kMaxBankNameBytes = 256;

// Whether a full parameter set (nParams doubles) starts at pos.
bool ParamsFit(const ByteChunk& chunk, int pos, int nParams) {
  return pos >= 0 && nParams >= 0 && (chunk.Size() - pos) / 8 >= nParams;
}

// Walks a bank's structure without applying anything: for every slot a name
// (int32 length 0 ... kMaxBankNameBytes, then that many bytes), a flag byte 0
// or 1, and after a 1 a full parameter set. Bounded by the slot count and the
// chunk's length.
bool BankFits(const ByteChunk& chunk, int pos, int nParams, int nPresets) {
  for (int i = 0; i < nPresets; ++i) {
    int32_t length = 0;
    pos = chunk.GetInt32(length, pos);
    if (pos < 0 || length < 0 || length > kMaxBankNameBytes || chunk.Size() - pos < length) return false;
    pos += length;
    uint8_t flag = 0;
    pos = chunk.GetByte(flag, pos);
    if (pos < 0 || flag > 1) return false;
    if (flag == 1) {
      if (!ParamsFit(chunk, pos, nParams)) return false;
      pos += 8 * nParams;
    }
  }
  return pos >= 0;
}

size_t DeferredWords(int nParams) { return static_cast<size_t>(std::max(0, nParams) + 63) / 64; }

}  // namespace

PluginBase::PluginBase(const PluginInfo& identity, PluginHost* hostLink)
    : info(identity),
      host(hostLink),
      params(new Parameter[std::max(0, identity.nParams)]),
      deferredBits(new std::atomic<uint64_t>[DeferredWords(identity.nParams)]) {
  for (size_t w = 0; w < DeferredWords(info.nParams); ++w) deferredBits[w].store(0, std::memory_order_relaxed);
  presets.resize(static_cast<size_t>(std::max(0, info.nPresets)));
  channelConfigs = ParseChannelIO(info.channelIO);
  nInputs = MaxInChannels();
  nOutputs = MaxOutChannels();
  ResizeConversionBuffers(kDefaultBufferFrames);
}

PluginBase::~PluginBase() = default;

Parameter* PluginBase::GetParam(int idx) { return idx >= 0 && idx < info.nParams ? &params[idx] : nullptr; }

const Parameter* PluginBase::GetParam(int idx) const { return idx >= 0 && idx < info.nParams ? &params[idx] : nullptr; }

double PluginBase::GetHostTempo() const {
  TimeInfo t;
  if (host && host->QueryTimeInfo(t)) return t.tempo;
  return 0.0;
}

TimeInfo PluginBase::GetTimeInfo() const {
  TimeInfo t;
  if (host) host->QueryTimeInfo(t);
  return t;
}

void PluginBase::SetLatency(int samples) { latency.store(std::max(0, samples)); }

void PluginBase::NotifyLatency() {
  const int now = latency.load();
  if (host && latencyReported.exchange(now) != now) host->LatencyChanged(now);
}

void PluginBase::ReportLatencyToHost() { NotifyLatency(); }

PluginBase::ProcessingHold::ProcessingHold(const PluginBase& p) : plugin(p) {
  // With the hold announced first, a process call either sees it and stays
  // silent, or was already running and is waited for here.
  plugin.processingHolds.fetch_add(1, std::memory_order_seq_cst);
  while (plugin.processingNow.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

PluginBase::ProcessingHold::~ProcessingHold() { plugin.processingHolds.fetch_sub(1, std::memory_order_seq_cst); }

void PluginBase::OnAllParamsChanged() {
  for (int i = 0; i < info.nParams; ++i) OnParamChange(i, params[i].Value());
}

void PluginBase::ProcessDoubleReplacing(double** /*inputs*/, double** outputs, int nFrames) {
  for (int k = 0; k < nOutputs; ++k) std::fill(outputs[k], outputs[k] + nFrames, 0.0);
}

// ---- UI edits -----------------------------------------------------------------

void PluginBase::BeginInformHostOfParamChange(int idx) {
  if (host && GetParam(idx)) host->BeginEdit(idx);
}

void PluginBase::SetParameterFromUI(int idx, double normalized) {
  Parameter* p = GetParam(idx);
  if (!p) return;
  const double value = p->Clamp(p->FromNormalized(normalized));
  {
    std::lock_guard lock(mutex);
    // A control pushing the value it already has (a menu dismissed, the
    // chosen item chosen again) changes nothing.
    if (!p->Exchange(value)) return;
    OnParamChange(idx, value);
  }
  // Outside the lock: a host may answer automation by calling setParameter from
  // another thread that waits for us.
  if (host) host->Automate(idx, p->ToNormalized(value));
}

void PluginBase::EndInformHostOfParamChange(int idx) {
  if (host && GetParam(idx)) host->EndEdit(idx);
}

// ---- Preset store -------------------------------------------------------------

std::string PluginBase::GetPresetName(int idx) const {
  std::lock_guard lock(mutex);
  if (idx < 0 || idx >= NPresets()) return {};
  return presets[static_cast<size_t>(idx)].name;
}

bool PluginBase::MakePreset(const std::string& name, std::span<const double> values) {
  if (static_cast<int>(values.size()) != info.nParams) return false;
  std::lock_guard lock(mutex);
  for (PresetSlot& slot : presets) {
    if (slot.initialized) continue;
    slot.initialized = true;
    slot.name = name;
    slot.values.Clear();
    for (double v : values) slot.values.PutDouble(v);
    return true;
  }
  return false;
}

void PluginBase::MakeDefaultPresets(const std::string& name, int count) {
  std::lock_guard lock(mutex);
  const int n = count < 0 ? NPresets() : std::min(count, NPresets());
  for (int i = 0; i < n; ++i) {
    PresetSlot& slot = presets[static_cast<size_t>(i)];
    if (slot.initialized) continue;
    slot.values.Clear();
    SerializeState(slot.values);
    slot.initialized = true;
    slot.name = name;
  }
}

bool PluginBase::RestorePreset(int idx) {
  std::lock_guard lock(mutex);
  if (idx < 0 || idx >= NPresets()) return false;
  PresetSlot& slot = presets[static_cast<size_t>(idx)];
  if (!slot.initialized) {
    // A slot a bank marked empty takes the current values under a fresh name.
    int users = 0;
    for (const PresetSlot& s : presets) users += s.name.find("user preset") != std::string::npos ? 1 : 0;
    slot.values.Clear();
    SerializeState(slot.values);
    slot.initialized = true;
    slot.name = "user preset " + std::to_string(users + 1);
  } else if (UnserializeState(slot.values, 0) <= 0) {
    return false;
  }
  currentPreset = idx;
  if (host) host->PresetsChanged();
  OnParamsRestored();
  return true;
}

bool PluginBase::RestorePreset(const std::string& name) {
  std::lock_guard lock(mutex);
  for (int i = 0; i < NPresets(); ++i) {
    if (presets[static_cast<size_t>(i)].name == name) return RestorePreset(i);
  }
  return false;
}

void PluginBase::ModifyCurrentPreset(const char* name) {
  std::lock_guard lock(mutex);
  if (currentPreset < 0 || currentPreset >= NPresets()) return;
  PresetSlot& slot = presets[static_cast<size_t>(currentPreset)];
  ByteChunk values;
  SerializeState(values);
  slot.values = std::move(values);
  slot.initialized = true;
  if (name) slot.name = name;
}

bool PluginBase::SerializeParams(ByteChunk& chunk) const {
  std::lock_guard lock(mutex);
  for (int i = 0; i < info.nParams; ++i) chunk.PutDouble(params[i].Value());
  return true;
}

int PluginBase::UnserializeParams(const ByteChunk& chunk, int pos) {
  std::lock_guard lock(mutex);
  for (int i = 0; i < info.nParams && pos >= 0; ++i) {
    double v = 0.0;
    pos = chunk.GetDouble(v, pos);
    if (pos < 0) v = 0.0;
    params[i].Set(v);
  }
  OnAllParamsChanged();
  return pos;
}

bool PluginBase::SerializePresets(ByteChunk& chunk) const {
  std::lock_guard lock(mutex);
  for (const PresetSlot& slot : presets) {
    chunk.PutString(slot.name);
    chunk.PutByte(slot.initialized ? 1 : 0);
    if (slot.initialized) chunk.PutChunk(slot.values);
  }
  return true;
}

int PluginBase::UnserializePresets(const ByteChunk& chunk, int pos) {
  std::lock_guard lock(mutex);
  // A bank that does not fit its length (truncated, corrupted or hostile)
  // changes nothing.
  if (!BankFits(chunk, pos, info.nParams, NPresets())) return -1;
  for (PresetSlot& slot : presets) {
    if (pos < 0) break;
    std::string name;
    pos = chunk.GetString(name, pos);
    slot.name = name;
    if (pos < 0) break;
    uint8_t flag = 0;
    pos = chunk.GetByte(flag, pos);
    if (pos < 0) break;
    slot.initialized = flag != 0;
    if (slot.initialized) {
      pos = UnserializeState(chunk, pos);
      if (pos > 0) {
        slot.values.Clear();
        SerializeState(slot.values);
      }
    }
  }
  RestorePreset(currentPreset);
  return pos;
}

// ---- Host entry points ----------------------------------------------------------

void PluginBase::ResizeConversionBuffers(int frames) {
  if (frames <= bufferFrames) return;
  for (auto& b : inBuffers) b.assign(static_cast<size_t>(frames), 0.0);
  for (auto& b : outBuffers) b.assign(static_cast<size_t>(frames), 0.0);
  silence.assign(static_cast<size_t>(frames), 0.0);
  sink.assign(static_cast<size_t>(frames), 0.0);
  bufferFrames = frames;
}

void PluginBase::HostSetSampleRate(double rate) {
  {
    std::lock_guard lock(mutex);
    const ProcessingHold hold(*this);
    // A host that reports 0 Hz (or garbage) leaves the plug-in to its default rate.
    reportedSampleRate = rate > 0.0 && rate < 1e7 ? rate : 0.0;
    OnReset();
  }
  NotifyLatency();
}

void PluginBase::HostSetBlockSize(int frames) {
  {
    std::lock_guard lock(mutex);
    const ProcessingHold hold(*this);
    // A host that reports 0 samples leaves the plug-in to its default block size.
    const int announced = frames > 0 ? frames : 0;
    ResizeConversionBuffers(announced);
    reportedBlockSize = announced;
    OnReset();
  }
  NotifyLatency();
}

void PluginBase::HostSetNominalBlockSize(int frames) {
  {
    std::lock_guard lock(mutex);
    const ProcessingHold hold(*this);
    nominalBlockSize = frames > 0 ? frames : 0;
    OnReset();
  }
  NotifyLatency();
}

void PluginBase::HostSetActive(bool on) {
  {
    std::lock_guard lock(mutex);
    // Resume twice in a row without a suspend: the second call changes nothing.
    if (on && active) return;
    // Suspend of an instance never resumed: clearing the state is harmless.
    // Suspend from the audio thread: the reset then only clears state, no allocation.
    active = on;
    const ProcessingHold hold(*this);
    if (!on) {
      OnReset();
    } else {
      OnActivate(true);
    }
  }
  NotifyLatency();
}

void PluginBase::HostRestart() {
  std::lock_guard lock(mutex);
  if (!active) return;
  const ProcessingHold hold(*this);
  OnReset();
  OnActivate(false);
}

template <typename Sample>
void PluginBase::ProcessInPieces(Sample** inputs, Sample** outputs, int nFrames) {
  // Hosts process without resuming first, or silence while stopped: both just
  // run. No lock: set-up that must not overlap takes a ProcessingHold, and a
  // call that meets one outputs silence rather than wait.
  processingNow.store(true, std::memory_order_seq_cst);
  if (processingHolds.load(std::memory_order_seq_cst) > 0) {
    processingNow.store(false, std::memory_order_seq_cst);
    for (int k = 0; outputs && k < nOutputs; ++k) {
      if (outputs[k]) std::fill(outputs[k], outputs[k] + nFrames, Sample{0});
    }
    return;
  }
  struct EndOfCall {
    std::atomic<bool>& flag;
    ~EndOfCall() { flag.store(false, std::memory_order_seq_cst); }
  } endOfCall{processingNow};
  for (int done = 0; done < nFrames;) {
    // A host block larger than announced goes through in pieces our buffers hold.
    const int n = std::min(bufferFrames, nFrames - done);
    double* in[2] = {silence.data(), silence.data()};
    double* out[2] = {sink.data(), sink.data()};
    for (int k = 0; k < nInputs; ++k) {
      Sample* src = inputs ? inputs[k] : nullptr;
      if (!src) continue;  // a channel the host left null reads as silence
      if constexpr (std::is_same_v<Sample, double>) {
        in[k] = src + done;
      } else {
        double* dst = inBuffers[k].data();
        for (int i = 0; i < n; ++i) dst[i] = src[done + i];
        in[k] = dst;
      }
    }
    for (int k = 0; k < nOutputs; ++k) {
      Sample* dst = outputs ? outputs[k] : nullptr;
      if constexpr (std::is_same_v<Sample, double>) {
        if (dst) out[k] = dst + done;
      } else {
        out[k] = outBuffers[k].data();
      }
    }
    ProcessDoubleReplacing(in, out, n);
    if constexpr (!std::is_same_v<Sample, double>) {
      for (int k = 0; k < nOutputs; ++k) {
        Sample* dst = outputs ? outputs[k] : nullptr;
        if (!dst) continue;
        const double* src = out[k];
        for (int i = 0; i < n; ++i) dst[done + i] = static_cast<Sample>(src[i]);
      }
    }
    done += n;
  }
}

void PluginBase::HostProcessFloat(float** inputs, float** outputs, int nFrames) {
  if (nFrames <= 0) return;
  ProcessInPieces(inputs, outputs, nFrames);
}

void PluginBase::HostProcessDouble(double** inputs, double** outputs, int nFrames) {
  if (nFrames <= 0) return;
  ProcessInPieces(inputs, outputs, nFrames);
}

void PluginBase::HostSetParameter(int idx, double normalized) {
  if (const Parameter* p = GetParam(idx)) HostSetPlainValue(idx, p->FromNormalized(normalized));
}

void PluginBase::HostSetPlainValue(int idx, double plain) {
  Parameter* p = GetParam(idx);
  if (!p) return;
  const double value = p->Snap(plain);
  std::lock_guard lock(mutex);
  // Many hosts and control surfaces re-send unchanged values every block;
  // only a change runs the hook.
  if (p->Exchange(value)) OnParamChange(idx, value);
}

double PluginBase::HostGetParameter(int idx) const {
  const Parameter* p = GetParam(idx);
  return p ? p->GetNormalized() : 0.0;
}

bool PluginBase::HostSetPlainValueFromAudio(int idx, double plain) {
  Parameter* p = GetParam(idx);
  if (!p) return false;
  const double value = p->Snap(plain);
  if (!p->Exchange(value)) return false;
  OnParamChangeFromAudio(idx, value);
  deferredBits[static_cast<size_t>(idx) / 64].fetch_or(uint64_t{1} << (idx % 64), std::memory_order_acq_rel);
  deferredPending.store(true);
  return true;
}

void PluginBase::HostRunDeferredChanges() {
  // Counted as running before the flag is taken: HasDeferredChanges stays
  // true until the work is done.
  ++deferredRuns;
  struct Done {
    std::atomic<int>& runs;
    ~Done() { --runs; }
  } done{deferredRuns};
  if (!deferredPending.exchange(false)) return;
  std::lock_guard lock(mutex);
  for (size_t w = 0; w < DeferredWords(info.nParams); ++w) {
    uint64_t bits = deferredBits[w].exchange(0, std::memory_order_acq_rel);
    while (bits) {
      const int bit = std::countr_zero(bits);
      bits &= bits - 1;
      const int idx = static_cast<int>(w * 64) + bit;
      // The value now in the store: a later change from the audio thread
      // sets the bit again and is taken by the next call.
      OnDeferredParamChange(idx, params[idx].Value());
    }
  }
  if (deferredWork.exchange(false)) OnDeferredWork();
}

void PluginBase::RequestDeferredWork() {
  deferredWork.store(true);
  deferredPending.store(true);
}

bool PluginBase::HostSetParameterFromText(int idx, const std::string& text) {
  Parameter* p = GetParam(idx);
  double plain = 0.0;
  if (!p || !p->FromText(text, plain)) return false;
  const double value = p->Clamp(plain);
  std::lock_guard lock(mutex);
  if (p->Exchange(value)) OnParamChange(idx, value);
  return true;
}

bool PluginBase::HostSetProgram(int idx) {
  std::lock_guard lock(mutex);
  if (idx < 0 || idx >= NPresets()) return false;
  // The slot being left keeps the edits made since it was loaded.
  ModifyCurrentPreset();
  return RestorePreset(idx);
}

void PluginBase::HostRenameProgram(const std::string& name) { ModifyCurrentPreset(name.c_str()); }

bool PluginBase::HostGetChunk(bool isBank, ByteChunk& out) {
  std::lock_guard lock(mutex);
  ByteChunk chunk;
  if (isBank) ModifyCurrentPreset();
  chunk.PutInt32(kChunkMagic);
  chunk.PutInt32(kChunkVersion);
  if (isBank) {
    SerializePresets(chunk);
  } else {
    SerializeState(chunk);
  }
  SerializeInstanceSettings(chunk);
  out = std::move(chunk);
  return true;
}

bool PluginBase::HostSetChunk(const void* data, int size, bool isBank) {
  if (!data || size < 0) return false;
  const ByteChunk chunk(data, size);
  std::lock_guard lock(mutex);
  int32_t version = 0;
  int pos = 0;
  int32_t magic = 0;
  if (size >= 4 && chunk.GetInt32(magic, 0) > 0 && magic == kChunkMagic) {
    if (size >= 8) {
      chunk.GetInt32(version, 4);
      pos = 8;
    } else {
      pos = -1;
    }
  }
  if (!isBank || version < kChunkVersion) {
    // A chunk too short for a full parameter set changes nothing, rather
    // than half a set (and a zeroed parameter) landing in the current slot.
    if (!ParamsFit(chunk, pos, info.nParams)) return false;
    pos = UnserializeState(chunk, pos);
    ModifyCurrentPreset();
  } else {
    pos = UnserializePresets(chunk, pos);
  }
  if (pos < 0) return false;
  UnserializeInstanceSettings(chunk, pos);
  OnParamsRestored();
  return true;
}

bool PluginBase::HostSetSavedState(const void* data, int size) {
  if (!data || size < 8) return false;
  const ByteChunk chunk(data, size);
  int32_t magic = 0;
  int32_t version = 0;
  if (chunk.GetInt32(magic, 0) < 0 || magic != kChunkMagic) return false;
  if (chunk.GetInt32(version, 4) < 0 || version < 1 || version > kChunkVersion) return false;
  if (!ParamsFit(chunk, 8, info.nParams)) return false;
  for (int i = 0, pos = 8; i < info.nParams; ++i) {
    double v = 0.0;
    pos = chunk.GetDouble(v, pos);
    if (pos < 0 || !std::isfinite(v)) return false;
  }
  return HostSetChunk(data, size, false);
}

bool PluginBase::IsChannelConfigLegal(int nIn, int nOut) const {
  return std::find(channelConfigs.begin(), channelConfigs.end(), std::make_pair(nIn, nOut)) != channelConfigs.end();
}

int PluginBase::MaxInChannels() const {
  int n = 0;
  for (auto [in, out] : channelConfigs) n = std::max(n, in);
  return n;
}

int PluginBase::MaxOutChannels() const {
  int n = 0;
  for (auto [in, out] : channelConfigs) n = std::max(n, out);
  return n;
}

bool PluginBase::HostSetChannelCounts(int nIn, int nOut) {
  if (!IsChannelConfigLegal(nIn, nOut)) return false;
  std::lock_guard lock(mutex);
  const ProcessingHold hold(*this);
  nInputs = nIn;
  nOutputs = nOut;
  return true;
}

}  // namespace ovra
