#include "plugin/Ovra.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <emmintrin.h>

#include "plugin/TailEstimate.h"

#ifndef OVRA_VENDOR_NAME
#error "OVRA_VENDOR_NAME must be set by the build"
#endif
#ifndef OVRA_PLUGIN_ID
#error "OVRA_PLUGIN_ID must be set by the build"
#endif
#ifndef OVRA_MANUFACTURER_ID
#error "OVRA_MANUFACTURER_ID must be set by the build"
#endif

namespace ovra {

namespace {

constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultBlockSize = 512;

static_assert(sizeof(OVRA_PLUGIN_ID) == 5 && sizeof(OVRA_MANUFACTURER_ID) == 5, "identifiers are four characters");

// Copies n samples into a ring of length R starting at `start`, wrapping.
void WriteRing(std::vector<double>& ring, int start, const double* src, int n) {
  const int R = static_cast<int>(ring.size());
  const int first = std::min(n, R - start);
  std::copy(src, src + first, ring.data() + start);
  std::copy(src + first, src + n, ring.data());
}

// WriteRing for host input: a sample that is not finite (NaN, infinity)
// enters as 0, so that one bad block cannot poison every state for good.
void WriteRingFinite(std::vector<double>& ring, int start, const double* src, int n) {
  const int R = static_cast<int>(ring.size());
  double* dst = ring.data();
  for (int i = 0, at = start; i < n; ++i) {
    const double x = src[i];
    dst[at] = std::isfinite(x) ? x : 0.0;
    if (++at == R) at = 0;
  }
}

// Copies n samples out of a ring of length R starting at `start`, wrapping.
void ReadRing(const std::vector<double>& ring, int start, double* dst, int n) {
  const int R = static_cast<int>(ring.size());
  const int first = std::min(n, R - start);
  std::copy(ring.data() + start, ring.data() + start + first, dst);
  std::copy(ring.data(), ring.data() + (n - first), dst + first);
}

}  // namespace

PluginInfo OvraIdentity() {
  PluginInfo info;
  info.effectName = "Ovra";
  info.productName = "";
  info.vendorName = OVRA_VENDOR_NAME;
  info.vendorVersion = 0x00010000;
  info.uniqueId = FourCharCode(OVRA_PLUGIN_ID);
  info.manufacturerId = FourCharCode(OVRA_MANUFACTURER_ID);
  info.nParams = kNumParams;
  info.nPresets = kNumPresets;
  info.channelIO = "1-1 2-2";
  return info;
}

// ---- BlockRebuffer and OutputMeter ------------------------------------------------

void BlockRebuffer::Build(int b) {
  BlockRebuffer fresh;
  fresh.blockLength = b;
  fresh.ringLength = 2 * b;
  for (int k = 0; k < 2; ++k) {
    fresh.inRing[k].assign(static_cast<size_t>(fresh.ringLength), 0.0);
    fresh.outRing[k].assign(static_cast<size_t>(fresh.ringLength), 0.0);
    fresh.blockIn[k].assign(static_cast<size_t>(b), 0.0);
    fresh.blockOut[k].assign(static_cast<size_t>(b), 0.0);
  }
  // Everything above may throw; only now is the old state replaced.
  for (int k = 0; k < 2; ++k) {
    inRing[k].swap(fresh.inRing[k]);
    outRing[k].swap(fresh.outRing[k]);
    blockIn[k].swap(fresh.blockIn[k]);
    blockOut[k].swap(fresh.blockOut[k]);
    blockInPtrs[k] = blockIn[k].data();
    blockOutPtrs[k] = blockOut[k].data();
  }
  blockLength = b;
  ringLength = 2 * b;
  writeIndex = 0;
  readIndex = 0;
}

void BlockRebuffer::Clear() {
  for (int k = 0; k < 2; ++k) {
    std::fill(inRing[k].begin(), inRing[k].end(), 0.0);
    std::fill(outRing[k].begin(), outRing[k].end(), 0.0);
    std::fill(blockIn[k].begin(), blockIn[k].end(), 0.0);
    std::fill(blockOut[k].begin(), blockOut[k].end(), 0.0);
  }
}

void OutputMeter::Process(const double* out, int n) {
  double slow = slowLevel;
  double peak = peakLevel;
  for (int i = 0; i < n; ++i) {
    const double x = std::fabs(out[i]);
    slow += (x - slow) * attack;
    if (x >= peak) {
      peak += (x - peak) * attack;
    } else if (x < 0.001 * peak) {
      peak += (x - peak) * release;
    }
    // Otherwise the peak holds until the signal falls 60 dB below it.
  }
  // Levels decaying in silence would end up as denormals; below -600 dB they
  // are 0. A level that is not finite (an infinite sample) would never decay
  // again: it starts over from 0.
  slowLevel = slow < 1e-30 || !std::isfinite(slow) ? 0.0 : slow;
  peakLevel = peak < 1e-30 || !std::isfinite(peak) ? 0.0 : peak;
  slow = slowLevel;
  peak = peakLevel;
  slowDisplay.store(DisplayValue(slow), std::memory_order_relaxed);
  peakDisplay.store(DisplayValue(peak), std::memory_order_relaxed);
}

void OutputMeter::ProcessPair(OutputMeter& left, OutputMeter& right, const double* xL, const double* xR, int n) {
  __m128d slow = _mm_setr_pd(left.slowLevel, right.slowLevel);
  __m128d peak = _mm_setr_pd(left.peakLevel, right.peakLevel);
  const __m128d attack = _mm_setr_pd(left.attack, right.attack);
  const __m128d release = _mm_setr_pd(left.release, right.release);
  const __m128d thousandth = _mm_set1_pd(0.001);
  const __m128d signBit = _mm_set1_pd(-0.0);
  for (int i = 0; i < n; ++i) {
    const __m128d x = _mm_andnot_pd(signBit, _mm_setr_pd(xL[i], xR[i]));
    slow = _mm_add_pd(slow, _mm_mul_pd(_mm_sub_pd(x, slow), attack));
    // Both candidates from the same difference; each lane takes the one its
    // branch in Process would (the held peak otherwise).
    const __m128d difference = _mm_sub_pd(x, peak);
    const __m128d rising = _mm_add_pd(peak, _mm_mul_pd(difference, attack));
    const __m128d falling = _mm_add_pd(peak, _mm_mul_pd(difference, release));
    const __m128d rises = _mm_cmpge_pd(x, peak);
    const __m128d falls = _mm_andnot_pd(rises, _mm_cmplt_pd(x, _mm_mul_pd(thousandth, peak)));
    const __m128d held = _mm_andnot_pd(_mm_or_pd(rises, falls), peak);
    peak = _mm_or_pd(_mm_or_pd(_mm_and_pd(rises, rising), _mm_and_pd(falls, falling)), held);
  }
  alignas(16) double s[2], p[2];
  _mm_store_pd(s, slow);
  _mm_store_pd(p, peak);
  OutputMeter* meters[2] = {&left, &right};
  for (int k = 0; k < 2; ++k) {
    OutputMeter& m = *meters[k];
    // As Process ends.
    m.slowLevel = s[k] < 1e-30 || !std::isfinite(s[k]) ? 0.0 : s[k];
    m.peakLevel = p[k] < 1e-30 || !std::isfinite(p[k]) ? 0.0 : p[k];
    m.slowDisplay.store(DisplayValue(m.slowLevel), std::memory_order_relaxed);
    m.peakDisplay.store(DisplayValue(m.peakLevel), std::memory_order_relaxed);
  }
}

float OutputMeter::DisplayValue(double level) {
  return static_cast<float>((20.0 * std::log10(std::min(std::max(level, 0.001), 10.0)) + 60.0) * 0.0125);
}

// ---- Construction -----------------------------------------------------------------

Ovra::Ovra(PluginHost* host, const EditorFactory& makeEditor) : PluginBase(OvraIdentity(), host) {
  RegisterParameters(*this);
  // At construction the host has usually reported neither rate nor block size.
  workingSampleRate = ReportedSampleRate() > 0.0 ? static_cast<int>(ReportedSampleRate()) : kDefaultSampleRate;
  workingBlockSize = BlockFromHost();
  rebuffer.Build(workingBlockSize);
  sumL.assign(static_cast<size_t>(workingBlockSize), 0.0f);
  sumR.assign(static_cast<size_t>(workingBlockSize), 0.0f);
  mixPercent = static_cast<float>(GetParam(kMixPercent)->Value());
  mix = static_cast<float>(mixPercent * 0.01);
  gainDb = static_cast<float>(GetParam(kGain)->Value());
  previousMix = mix;
  previousGainDb = gainDb;
  chain = CreateWetChain(*this);
  AssembleChain();
  preparedOversample = GetParam(kOversampleFactor)->Value();
  tailRate.store(workingSampleRate);
  tailBlock.store(workingBlockSize);
  MakePresets();
  // The editor comes last: its preset menu lists the presets.
  if (makeEditor) editor = makeEditor(*this);
  // The output runs exactly one block behind the input; hosts compensate that.
  SetLatency(workingBlockSize);
}

Ovra::~Ovra() {
  if (chain) chain->Teardown();
}

void Ovra::AssembleChain() {
  chainReady = false;
  if (!chain) return;
  chain->Teardown();
  try {
    chain->Assemble(workingSampleRate, workingBlockSize);
  } catch (...) {
    chain->Teardown();
    throw;
  }
  chainReady = true;
}

void Ovra::SetWetChain(std::unique_ptr<WetChain> newChain) {
  std::lock_guard lock(Mutex());
  const ProcessingHold hold(*this);
  // Changes posted for the old chain are in the parameter store, which the
  // new chain is assembled from.
  ApplyPendingChanges(false);
  if (chain) chain->Teardown();
  chainReady = false;
  chain = std::move(newChain);
  AssembleChain();
  previousMix = mix;
  previousGainDb = gainDb;
  settlePending = true;
}

// Rebuilds rings and graph for a new rate or block size. On failure the
// previous rings, rate and block size stay; the graph is rebuilt for them, or
// absent (wet silence) when even that fails.
void Ovra::Rebuild(int rate, int block) {
  BlockRebuffer fresh;
  fresh.Build(block);
  std::vector<float> freshL(static_cast<size_t>(block), 0.0f);
  std::vector<float> freshR(static_cast<size_t>(block), 0.0f);
  const int oldRate = workingSampleRate;
  const int oldBlock = workingBlockSize;
  workingSampleRate = rate;
  workingBlockSize = block;
  try {
    AssembleChain();
  } catch (...) {
    workingSampleRate = oldRate;
    workingBlockSize = oldBlock;
    try {
      AssembleChain();
    } catch (...) {
    }
    throw;
  }
  rebuffer = std::move(fresh);
  for (int k = 0; k < 2; ++k) {
    rebuffer.blockInPtrs[k] = rebuffer.blockIn[k].data();
    rebuffer.blockOutPtrs[k] = rebuffer.blockOut[k].data();
  }
  sumL.swap(freshL);
  sumR.swap(freshR);
  tailRate.store(workingSampleRate);
  tailBlock.store(workingBlockSize);
  // A new graph starts without gain or mix ramps.
  previousGainDb = gainDb;
  previousMix = mix;
  settlePending = true;
}

// ---- Hooks ------------------------------------------------------------------------

void Ovra::OnReset() {
  std::lock_guard lock(Mutex());
  // A host reporting 0 Hz or 0 samples gets the defaults.
  const int rate = ReportedSampleRate() > 0.0 ? static_cast<int>(ReportedSampleRate()) : kDefaultSampleRate;
  const int block = BlockFromHost();
  if (rate != workingSampleRate || block != workingBlockSize) {
    Rebuild(rate, block);
  } else if (chain && !chainReady) {
    // A graph that could not be built earlier gets another chance; until then
    // the wet signal stays silent.
    try {
      AssembleChain();
    } catch (...) {
    }
  }
  SetLatency(workingBlockSize);
  // Processing is held off here (the base holds it for every reset), so the
  // changes posted since the last block are taken now.
  ApplyPendingChanges(false);
  if (chain) chain->CollectGarbage();
  settlePosition = TimelinePosition();
  settlePending = true;
  if (chain && chainReady) chain->Reset(settlePosition);
  rebuffer.Clear();
}

int Ovra::BlockFromHost() const {
  const int largest = ReportedBlockSize();
  const int nominal = NominalBlockSize();
  // A host that reports 0 samples gets the default.
  if (nominal > 0) return largest > 0 ? std::min(nominal, largest) : nominal;
  return largest > 0 ? std::min(largest, kDefaultBlockSize) : kDefaultBlockSize;
}

double Ovra::TimelinePosition() const {
  // The pre-filled -1 means the host reports no position: the timeline then
  // starts where processing starts, at 0, in every format alike.
  const double position = GetTimeInfo().samplePos;
  return position == TimeInfo{}.samplePos ? 0.0 : std::fabs(position);
}

void Ovra::OnActivate(bool mayAllocate) {
  std::lock_guard lock(Mutex());
  ApplyPendingChanges(false);
  if (mayAllocate) {
    const int rate = ReportedSampleRate() > 0.0 ? static_cast<int>(ReportedSampleRate()) : kDefaultSampleRate;
    const int block = BlockFromHost();
    // Everything built from the values as they are now: nothing glides in
    // from what was set while suspended, and nothing of an earlier run
    // (ring positions, LFO phases, the denormal guard) carries over.
    try {
      Rebuild(rate, block);
    } catch (...) {
      // The previous graph (or none: wet silence) stays; cleared below.
    }
    SetLatency(workingBlockSize);
    if (chain) chain->CollectGarbage();
  } else {
    if (chain) chain->Restart();
  }
  settlePosition = TimelinePosition();
  settlePending = true;
  if (chain && chainReady) chain->Reset(settlePosition);
  rebuffer.Clear();
  rebuffer.writeIndex = 0;
  rebuffer.readIndex = 0;
  previousGainDb = gainDb;
  previousMix = mix;
  for (OutputMeter* meter : {&meterL, &meterR}) {
    meter->slowLevel = 0.0;
    meter->peakLevel = 0.0;
  }
}

void Ovra::OnParamChange(int idx, double value) {
  std::lock_guard lock(Mutex());
  if (editor) editor->OnParamChange(idx);
  PrepareAndPost(idx, value);
}

void Ovra::OnParamChangeFromAudio(int idx, double /*value*/) {
  if (!chain || !chain->NeedsPreparing(idx)) changes.Post(idx);
}

void Ovra::OnDeferredParamChange(int idx, double value) {
  std::lock_guard lock(Mutex());
  if (editor) editor->OnParamChange(idx);
  if (chain && chain->NeedsPreparing(idx)) PrepareAndPost(idx, value);
}

void Ovra::OnDeferredWork() {
  std::lock_guard lock(Mutex());
  if (!chain) return;
  chain->PrepareAllParamsChanged();
  chain->CollectGarbage();
}

void Ovra::PrepareAndPost(int idx, double value) {
  if (chain) {
    // What the change will allocate is built here, on this thread.
    if (idx != kOversampleFactor) {
      chain->PrepareParamChange(idx, value);
    } else if (value != preparedOversample) {
      chain->PrepareParamChange(idx, value);
      preparedOversample = value;
    }
    chain->CollectGarbage();
  }
  changes.Post(idx);
  ApplyWhileSuspended();
}

void Ovra::OnAllParamsChanged() {
  std::lock_guard lock(Mutex());
  const double oversample = GetParam(kOversampleFactor)->Value();
  if (chain) {
    if (oversample != preparedOversample) {
      chain->PrepareParamChange(kOversampleFactor, oversample);
      preparedOversample = oversample;
    }
    chain->PrepareAllParamsChanged();
    chain->CollectGarbage();
  }
  if (editor) editor->OnAllParamsChanged(NParams());
  if (inStateRestore) {
    restoreDeferred = true;
  } else {
    PostRestore();
  }
}

void Ovra::PostRestore() {
  restorePending.store(true, std::memory_order_release);
  ApplyWhileSuspended();
}

void Ovra::ApplyWhileSuspended() {
  // Without an audio thread nothing else would take the changes. A host
  // that processes while suspended gets silence for a call that overlaps.
  // Active, the first block takes them (values a host sets between
  // activation and processing sound from its first sample): what they need
  // built was built before they were posted, and a hold here could silence,
  // and so shift, a first process call the host makes meanwhile.
  if (IsActive()) return;
  const ProcessingHold hold(*this);
  if (IsActive()) return;
  ApplyPendingChanges(false);
}

// One batch per call, of bounded work: a restore and at most one pass over
// the parameters. Changes posted while it runs beyond that wait for the next
// call, so a thread setting parameters without pause cannot hold a block up.
void Ovra::ApplyPendingChanges(bool processing) {
  if (chain) chain->BeginParamChanges(processing);
  if (restorePending.exchange(false, std::memory_order_acq_rel)) {
    // The store holds the whole restored set.
    std::array<double, kNumParams> values{};
    for (int i = 0; i < kNumParams; ++i) values[static_cast<size_t>(i)] = GetParam(i)->Value();
    ApplyParamChange(kMixPercent, values[kMixPercent]);
    ApplyParamChange(kGain, values[kGain]);
    if (chain) chain->OnAllParamsChanged(values);
  }
  int idx = 0;
  for (int taken = 0; taken < kNumParams && changes.Take(idx); ++taken) {
    const double value = GetParam(idx)->Value();
    ApplyParamChange(idx, value);
    if (chain) chain->OnParamChange(idx, value);
  }
  if (chain) chain->EndParamChanges();
}

// The output stage's own mirrors.
void Ovra::ApplyParamChange(int idx, double value) {
  switch (idx) {
    case kMixPercent:
      mixPercent = static_cast<float>(value);
      mix = static_cast<float>(mixPercent * 0.01);
      break;
    case kGain:
      gainDb = static_cast<float>(value);
      mix = static_cast<float>(mixPercent * 0.01);
      break;
    default:
      break;
  }
}

int Ovra::TailSamples() const {
  std::array<double, kNumParams> values{};
  for (int i = 0; i < kNumParams; ++i) values[static_cast<size_t>(i)] = GetParam(i)->Value();
  return EstimateTailSamples(values, tailRate.load(), tailBlock.load(), GetHostTempo(), kTailInfinite);
}

void Ovra::OnParamsRestored() {
  if (editor) editor->OnParamsRestored();
}

std::unique_ptr<EditorView> Ovra::CreateEditorView() { return editor ? editor->CreateView() : nullptr; }

int Ovra::UnserializeState(const ByteChunk& chunk, int startPos) {
  std::lock_guard lock(Mutex());
  const double lockedMix = GetParam(kMixPercent)->GetNormalized();
  const bool outer = !inStateRestore;
  inStateRestore = true;
  const int pos = UnserializeParams(chunk, startPos);
  // The mix lock puts "Mix percent" back, as an edit the host hears about.
  if (mixLocked) SetParameterFromUI(kMixPercent, lockedMix);
  if (outer) {
    inStateRestore = false;
    // Only now does the processing side see the restored set: no block runs
    // with the loaded "Mix percent" while the lock is engaged.
    if (restoreDeferred) {
      restoreDeferred = false;
      PostRestore();
    }
  }
  return pos;
}

void Ovra::SerializeInstanceSettings(ByteChunk& chunk) const {
  // Untouched settings add nothing: the chunk stays byte for byte what
  // builds without head tracking write.
  if (headTracker.Settings() == tracking::TrackingSettings{}) return;
  const std::vector<uint8_t> record = tracking::EncodeSettings(headTracker.Settings());
  chunk.PutBytes(record.data(), static_cast<int>(record.size()));
}

void Ovra::UnserializeInstanceSettings(const ByteChunk& chunk, int pos) {
  if (pos < 0 || pos >= chunk.Size()) return;  // a chunk from before head tracking: settings stay
  // An editing copy gets the processing instance's state too; that instance
  // applies the settings. Opening the port here as well would take it from
  // the instance that processes.
  if (IsEditingCopy()) return;
  tracking::TrackingSettings s = headTracker.Settings();
  if (tracking::DecodeSettings(chunk.Data() + pos, static_cast<size_t>(chunk.Size() - pos), s)) SetTrackingSettings(s);
}

void Ovra::SetTrackingSettings(const tracking::TrackingSettings& settings) {
  if (!IsEditingCopy()) {
    headTracker.Configure(settings);
    return;
  }
  if (TrackingAccess target = EditorTracking()) target->Configure(settings);
}

Ovra::TrackingAccess Ovra::EditorTracking() const { return TrackingAccess(trackingLinkMutex, trackingTarget); }

void Ovra::LinkTracking(Ovra* processing) {
  std::lock_guard lock(trackingLinkMutex);
  editingCopy.store(true, std::memory_order_release);
  trackingTarget = processing && processing != this ? &processing->headTracker : nullptr;
  // Whatever the copy's own tracker did before it became one stops now.
  headTracker.Configure(tracking::TrackingSettings{});
}

// The processing instance comes from the same module's factory, which
// builds Ovra and nothing else.
void Ovra::HostLinkEditingCopy(PluginBase* processing) { LinkTracking(static_cast<Ovra*>(processing)); }

bool Ovra::HostFeedHeadPose(float yaw, float pitch, float roll) {
  headTracker.FeedPose(yaw, pitch, roll);
  return true;
}

// ---- Audio ------------------------------------------------------------------------

void Ovra::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) {
  // A host block larger than B would overrun the rings: take it in pieces of at most B.
  const int B = rebuffer.blockLength;
  for (int done = 0; done < nFrames;) {
    const int n = std::min(B, nFrames - done);
    ProcessThroughRings(inputs, outputs, done, n);
    done += n;
  }
}

void Ovra::ProcessThroughRings(double** inputs, double** outputs, int offset, int n) {
  BlockRebuffer& r = rebuffer;
  // Only the channels the host provided: one in / one out touches channel 0 alone.
  const int ins = std::min(NInChannels(), 2);
  const int outs = std::min(NOutChannels(), 2);
  const int w = r.writeIndex;
  const int R = r.ringLength;
  const int B = r.blockLength;
  for (int k = 0; k < ins; ++k) WriteRingFinite(r.inRing[k], w, inputs[k] + offset, n);
  if ((w + R + n - r.readIndex) % R >= B) {
    // A channel that is not copied keeps its zeros.
    for (int k = 0; k < ins; ++k) ReadRing(r.inRing[k], r.readIndex, r.blockIn[k].data(), B);
    ProcessBlock(r.blockInPtrs, r.blockOutPtrs, B);
    for (int k = 0; k < 2; ++k) WriteRing(r.outRing[k], r.readIndex, r.blockOut[k].data(), B);
    r.readIndex = (r.readIndex + B) % R;
  }
  for (int k = 0; k < outs; ++k) ReadRing(r.outRing[k], (w + R - B) % R, outputs[k] + offset, n);
  r.writeIndex = (w + n) % R;
}

void Ovra::ProcessBlock(double** in, double** out, int n) {
  // Changes posted since the last block take effect from this one on.
  ApplyPendingChanges(IsRealTimeHost());
  if (settlePending.load(std::memory_order_relaxed)) {
    // Nothing has sounded yet: what was set before starts at once.
    settlePending.store(false, std::memory_order_release);
    previousGainDb = gainDb;
    previousMix = mix;
    if (chain && chainReady) chain->Settle(settlePosition);
  }
  // 1. Wet signal: the processing chain writes sumL / sumR; silence without one.
  if (chain && chainReady) {
    // The tracked head, read once per block; the renderer cross-fades the turn over it.
    Quaternion head;
    const bool tracked = headTracker.HeadForBlock(static_cast<float>(n) / static_cast<float>(workingSampleRate), head);
    chain->SetHeadRotation(tracked, head);
    chain->ProcessBlock(in, sumL.data(), sumR.data(), n);
  } else {
    std::fill(sumL.begin(), sumL.begin() + n, 0.0f);
    std::fill(sumR.begin(), sumR.begin() + n, 0.0f);
  }
  // 2. Output gain, 3. dry/wet, 4.-5. meters.
  ApplyGain(out, n);
  ApplyMix(in, out, n);
  OutputMeter::ProcessPair(meterL, meterR, out[0], out[1], n);
}

void Ovra::ApplyGain(double** out, int n) {
  const float g = std::pow(10.0f, 0.05f * gainDb);
  const float* l = sumL.data();
  const float* r = sumR.data();
  if (gainDb == previousGainDb) {
    for (int i = 0; i < n; ++i) {
      out[0][i] = g * l[i];
      out[1][i] = g * r[i];
    }
  } else {
    // Ramp from the previous gain; the next block starts at g.
    const float g0 = std::pow(10.0f, 0.05f * previousGainDb);
    const float step = (g - g0) / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      const float gi = g0 + static_cast<float>(i) * step;
      out[0][i] = gi * l[i];
      out[1][i] = gi * r[i];
    }
  }
  previousGainDb = gainDb;
}

void Ovra::ApplyMix(double** in, double** out, int n) {
  if (mix < 1.0f || mix != previousMix) {
    for (int k = 0; k < 2; ++k) {
      const double* dry = in[k];
      double* wet = out[k];
      if (mix == previousMix) {
        const double m = mix;
        for (int i = 0; i < n; ++i) wet[i] = (wet[i] - dry[i]) * m + dry[i];
      } else {
        const double m0 = previousMix;
        const double m1 = mix;
        for (int i = 0; i < n; ++i) {
          const double t = static_cast<double>(i) / n;
          wet[i] = ((1.0 - m0) * dry[i] + m0 * wet[i]) * (1.0 - t) + ((1.0 - m1) * dry[i] + m1 * wet[i]) * t;
        }
      }
    }
  }
  previousMix = mix;
}

}  // namespace ovra
