// The cases. Each checks one way a host can treat a plug-in badly, from the
// outside, through the driver only. A product-specific check looks its
// parameters up by name and skips itself when the module has none such.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include "Battery.h"

namespace ovra::battery {

namespace {

// Quiet NaN and infinity, used as hostile input samples in the non-finite input case.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fails when any output of the call is not finite or absurdly loud.
void CheckOutput(const Buffers& b, const char* when) {
  // NonFinite reports the first non-finite output sample, so a failure names the channel and
  // sample where the output first went wrong.
  const std::string bad = b.NonFinite();
  if (!bad.empty()) Fail(Format("non-finite output %s: %s", when, bad.c_str()));
  // A peak above 1e4 is about 80 dB over full scale; any output that loud counts as broken, even
  // when it is finite.
  if (b.OutPeak() > 1e4f) Fail(Format("output of %g %s", static_cast<double>(b.OutPeak()), when));
}

void CheckParamsInRange(Instance& p, const char* when) {
  for (int i = 0; i < p.NumParameters(); ++i) {
    const double v = p.GetNormalized(i);
    // The negated form also fails on NaN, because every comparison with NaN is false; a plain `v <
    // 0 || v > 1` would let NaN through.
    if (!(v >= 0.0 && v <= 1.0)) {
      Fail(Format("parameter %d \"%s\" reads %g %s", i, p.ParameterName(i).c_str(), v, when));
    }
  }
}

// This is CPU time of the calling thread, not wall-clock time, so the thread being preempted or
// the machine being busy adds little to a measured process call.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

long VoluntarySwitches() {
  rusage u{};
  // RUSAGE_THREAD counts only the calling thread. ru_nvcsw counts voluntary context switches,
  // where the thread gave up the CPU, for example by blocking.
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// Takes the vector by value because nth_element reorders it. For an even count it returns the
// upper of the two middle elements, and for an empty vector it returns 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Bytes placed so that they end right before a page that cannot be read: a
// parser that reads one byte too far crashes instead of reading garbage.
class GuardedBytes {
 public:
  // Worked example with 4096-byte pages and size 10: dataPages = (10 + 4095) / 4096 + 1 = 2,
  // length = 3 * 4096. The page at offset 8192 becomes unreadable, and the bytes start at offset
  // 8182, so the last byte sits just before it.
  GuardedBytes(const uint8_t* data, size_t size) : size(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The extra page keeps at least one readable page in front of the data even when size is an
    // exact multiple of the page size.
    const size_t dataPages = (size + page - 1) / page + 1;
    length = (dataPages + 1) * page;
    base = static_cast<uint8_t*>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) Fail("mmap failed");
    if (mprotect(base + dataPages * page, page, PROT_NONE) != 0) Fail("mprotect failed");
    // The data ends exactly at the guard page. For size 0 start equals the guard page itself, and
    // nothing is copied.
    start = base + dataPages * page - size;
    if (size) std::memcpy(start, data, size);
  }
  // munmap releases the data pages and the guard page together, since both came from the one
  // mapping.
  ~GuardedBytes() { munmap(base, length); }
  const uint8_t* Data() const { return start; }
  size_t Size() const { return size; }

 private:
  uint8_t* base = nullptr;
  uint8_t* start = nullptr;
  size_t size = 0;
  size_t length = 0;
};

// ---- Life cycle ----------------------------------------------------------------

void LoadModule(Context& ctx) {
  // Start fails the case itself when it cannot open, configure or resume an instance, so p is
  // usable from here on.
  auto p = Start(ctx);
  if (p->NumParameters() <= 0) Fail("the module reports no parameters");
  if (p->OutputChannels() < 1) Fail("the module reports no outputs");
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 1;
  // Four blocks of noise with peak 0.5, each output checked, show that the loaded instance really
  // processes.
  for (int i = 0; i < 4; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 512);
    CheckOutput(b, "after loading");
  }
}

// Hosts that process before announcing anything, or announce 0 Hz and 0 samples.
void ProcessBeforeSetUp(Context& ctx) {
  std::string error;
  // Instantiate is used instead of Start so that no Prepare or Start has been sent before the
  // first process calls.
  auto p = ctx.driver.Instantiate(error);
  if (!p) Fail("cannot instantiate: " + error);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 3;
  for (int i = 0; i < 4; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 512);
    CheckOutput(b, "before any set-up");
  }
  p->Prepare(0.0, 0);
  p->Start();
  for (int i = 0; i < 4; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 512);
    CheckOutput(b, "after 0 Hz and 0 samples were announced");
  }
  // Stop is sent twice on purpose, as some hosts suspend twice in a row; the process call after it
  // runs while the instance is suspended.
  p->Stop();
  p->Stop();
  p->Process(b.In(), b.Out(), 512);
  CheckOutput(b, "while suspended");
}

void OpenClose(Context& ctx) {
  // At least 12 cycles even under sanitizers. The warm-up is a quarter of them, at most 10; with
  // 12 cycles it is 3, which leaves 9 measured cycles.
  const int n = ctx.Scaled(100, 12);
  const int warm = std::min(10, n / 4);
  int64_t heap0 = 0;
  int threads0 = 0;
  int files0 = 0;
  uint32_t seed = 7;
  for (int i = 0; i < n; ++i) {
    // The baseline is taken before instance `warm` is opened, so one-time allocations, threads and
    // files made by the first instances are not counted as growth.
    if (i == warm) {
      heap0 = HeapInUse();
      threads0 = ThreadCount();
      files0 = OpenFiles();
    }
    auto p = Start(ctx);
    Buffers b(p->InputChannels(), p->OutputChannels(), 512);
    for (int k = 0; k < 2; ++k) {
      b.Noise(0.5f, seed);
      p->Process(b.In(), b.Out(), 512);
      CheckOutput(b, Format("in cycle %d", i).c_str());
    }
    // Selecting a program and reading the program state go through those paths in every cycle, so
    // leaks there show up too.
    if (p->NumPrograms() > 1) p->SelectProgram(i % p->NumPrograms());
    (void)p->GetState(StateScope::Program);
    p->Stop();
  }
  // These are measured after the last instance has gone out of scope, so only what outlived every
  // instance is compared with the baseline.
  const int64_t grown = HeapInUse() - heap0;
  const int threads = ThreadCount();
  const int files = OpenFiles();
  if (threads != threads0) Fail(Format("threads %d after %d cycles, %d after %d", threads, n, threads0, warm));
  if (files != files0) Fail(Format("open files %d after %d cycles, %d after %d", files, n, files0, warm));
  // Per instance a few bytes of allocator slack may stay; a leaked instance is megabytes.
  if (grown > 256 * 1024) {
    Fail(Format("heap grew by %lld bytes over %d open/close cycles", static_cast<long long>(grown), n - warm));
  }
  Note(Format("%d cycles; over the last %d heap %+lld bytes, %d threads, %d open files", n, n - warm,
              static_cast<long long>(grown), threads, files));
}

// ---- Rates and blocks ------------------------------------------------------------

const int kBlocks[] = {1, 2, 3, 16, 64, 100, 256, 512, 1000, 1024, 4096, 8192};

// Processes about two announced blocks of noise in host calls of the announced
// size and checks the output: finite, and not silent once the reported latency has passed.
void RunAt(Instance& p, double rate, int block, uint32_t& seed) {
  // Negative latencies count as 0 in the length below. Worked example: block 512 with latency 0
  // gives 2 * 512 + 0 + 64 = 1088 samples, sent as calls of 512, 512 and 64.
  const int latency = p.LatencySamples();
  const int total = 2 * block + std::max(latency, 0) + 64;
  Buffers b(p.InputChannels(), p.OutputChannels(), block);
  double energyAfterLatency = 0.0;
  for (int done = 0; done < total;) {
    // The last call is shorter than the announced block whenever total is not a multiple of it.
    const int n = std::min(block, total - done);
    b.Noise(0.5f, seed);
    p.Process(b.In(), b.Out(), n);
    const std::string bad = b.NonFinite();
    if (!bad.empty()) Fail(Format("non-finite output at %.0f Hz, block %d: %s", rate, block, bad.c_str()));
    for (int k = 0; k < b.Outputs(); ++k) {
      for (int i = 0; i < n; ++i) {
        // Only samples at least 16 past the reported latency count, so an output that is silent
        // just while the latency runs is not mistaken for a dead plug-in.
        if (done + i >= latency + 16) energyAfterLatency += static_cast<double>(b.Out(k)[i]) * b.Out(k)[i];
      }
    }
    done += n;
  }
  if (energyAfterLatency <= 0.0) {
    Fail(Format("silent output at %.0f Hz, block %d (latency reported %d)", rate, block, latency));
  }
}

void RatesAndBlocks(Context& ctx, double rate) {
  // The instance starts with the smallest block. Each block size is then announced by Stop,
  // Prepare and Start, the order a host uses between sizes.
  auto p = Start(ctx, rate, kBlocks[0]);
  // Seeding the noise with the rate gives each rate case a noise sequence of its own that repeats
  // on every run.
  uint32_t seed = static_cast<uint32_t>(rate);
  for (int block : kBlocks) {
    p->Stop();
    p->Prepare(rate, block);
    p->Start();
    RunAt(*p, rate, block, seed);
  }
}

void RateBlockChanges(Context& ctx) {
  const double rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
  auto p = Start(ctx);
  uint32_t seed = 99;
  // Rates and block sizes come from a fixed seed, so the same 30 steps (10 at least) repeat on
  // every run.
  const int steps = ctx.Scaled(30, 10);
  for (int s = 0; s < steps; ++s) {
    const double rate = rates[Random(seed) % std::size(rates)];
    const int block = kBlocks[Random(seed) % std::size(kBlocks)];
    // Some hosts announce twice, or resume twice, or change the rate without
    // suspending first.
    const bool whileRunning = s % 5 == 2;
    if (!whileRunning) p->Stop();
    // Every third step first announces a different rate: double the rate, or half of it for 352800
    // and 384000, whose doubles exceed 384000. A second Prepare with the real values follows.
    if (s % 3 == 0) p->Prepare(rate * 2 > 384000 ? rate / 2 : rate * 2, block);
    p->Prepare(rate, block);
    if (!whileRunning) p->Start();
    // s = 1, 5, 9 and so on send a second Start, a repeated resume.
    if (s % 4 == 1) p->Start();
    RunAt(*p, rate, block, seed);
  }
}

// ---- Process calls ---------------------------------------------------------------

// With the dry signal alone the output must be the input delayed by exactly the
// reported latency, whatever the host's call sizes.
template <typename Sample>
void CheckDryDelay(Instance& p, bool useDouble) {
  // The zeros are calls of no samples in the middle of the stream. The sizes add up to 9622
  // samples, several calls longer than the 256 announced.
  const int calls[] = {256, 0, 1000, 37, 0, 2048, 256, 1, 513, 5000, 255, 0, 256};
  int total = 0;
  for (int n : calls) total += n;
  std::vector<std::vector<Sample>> in(2, std::vector<Sample>(static_cast<size_t>(total)));
  std::vector<std::vector<Sample>> out(2, std::vector<Sample>(static_cast<size_t>(total)));
  uint32_t seed = 5;
  for (auto& c : in) {
    // The top 24 bits of Random scaled by 2^-24 lie in [0, 1); subtracting 0.5 gives noise in
    // [-0.5, 0.5). Float and double represent these values exactly.
    for (Sample& x : c) x = static_cast<Sample>(static_cast<float>(Random(seed) >> 8) * (1.0f / 16777216.0f) - 0.5f);
  }
  int done = 0;
  for (int n : calls) {
    // Each call's pointers start where the previous call stopped, so the output is one continuous
    // stream that can be compared sample by sample with the input.
    Sample* ins[3] = {in[0].data() + done, in[1].data() + done, nullptr};
    Sample* outs[3] = {out[0].data() + done, out[1].data() + done, nullptr};
    if constexpr (std::is_same_v<Sample, double>) {
      p.Process(ins, outs, n);
    } else {
      p.Process(ins, outs, n);
    }
    done += n;
  }
  const int latency = p.LatencySamples();
  for (int k = 0; k < std::min(2, p.OutputChannels()); ++k) {
    for (int i = 0; i < total; ++i) {
      // Before the latency has passed, the output must be exact zero; after it, it must be the
      // input from `latency` samples earlier.
      const Sample want = i >= latency ? in[static_cast<size_t>(k)][static_cast<size_t>(i - latency)] : Sample(0);
      // The comparison is exact, with no tolerance: a dry path has to pass the samples through bit
      // for bit.
      if (out[static_cast<size_t>(k)][static_cast<size_t>(i)] != want) {
        Fail(Format("%s: output channel %d sample %d is %.9g, the input %d samples earlier %.9g",
                    useDouble ? "double" : "float", k, i,
                    static_cast<double>(out[static_cast<size_t>(k)][static_cast<size_t>(i)]), latency,
                    static_cast<double>(want)));
      }
    }
  }
}

void ZeroAndOversizedCalls(Context& ctx) {
  auto p = Start(ctx, 44100.0, 256);
  // Calls of no samples, also with no buffers at all.
  Buffers b(p->InputChannels(), p->OutputChannels(), 256);
  // The first call has valid buffers and 0 samples; the next calls pass no buffer arrays at all.
  p->Process(b.In(), b.Out(), 0);
  p->Process(static_cast<float**>(nullptr), nullptr, 0);
  if (p->CanProcessDouble()) p->Process(static_cast<double**>(nullptr), nullptr, 0);
  // Larger than announced, noise through the whole plug-in.
  uint32_t seed = 3;
  // Every call except the last is longer than the 256 samples announced, one of them up to 9000,
  // so internal buffers sized from the announcement are pushed past their size.
  for (int n : {257, 4096, 1, 9000, 256}) {
    Buffers big(p->InputChannels(), p->OutputChannels(), n);
    big.Noise(0.5f, seed);
    p->Process(big.In(), big.Out(), n);
    CheckOutput(big, Format("for a call of %d samples with 256 announced", n).c_str());
  }
  const int mix = FindParam(*p, "Mix percent");
  // The dry-delay check needs a "Mix percent" parameter and exactly two inputs and two outputs;
  // without these, the case ends as a pass here.
  if (mix < 0 || p->InputChannels() != 2 || p->OutputChannels() != 2) return;
  // Dry signal only: exact delay by the latency over calls of every size.
  p->SetNormalized(mix, 0.0);
  p->Stop();
  p->Start();
  Buffers flush(2, 2, 256);
  for (int i = 0; i < 4; ++i) p->Process(flush.In(), flush.Out(), 256);
  p->Stop();
  p->Prepare(44100.0, 256);
  p->Start();
  CheckDryDelay<float>(*p, false);
  // The double check runs after a fresh Stop and Start, so it does not carry on from the float
  // stream's delay line.
  if (p->CanProcessDouble()) {
    p->Stop();
    p->Start();
    CheckDryDelay<double>(*p, true);
  }
}

// ---- Parameters ----------------------------------------------------------------

const double kHostileValues[] = {-1.0,      -1e-9, 1.0 + 1e-6, 2.0, 1e30, -1e30, INFINITY,
                                 -INFINITY, NAN,   -0.0,       0.5, 1.0,  0.0,   0.25};

void ParameterFuzz(Context& ctx) {
  auto p = Start(ctx, 44100.0, 512);
  Buffers b(p->InputChannels(), p->OutputChannels(), 128);
  uint32_t seed = 11;
  const int n = p->NumParameters();
  // Indices outside the range, as a confused host sends them.
  for (int idx : {-1, n, n + 1000, std::numeric_limits<int>::min()}) {
    p->SetNormalized(idx, 0.5);
    (void)p->GetNormalized(idx);
    (void)p->ParameterName(idx);
  }
  for (int i = 0; i < n; ++i) {
    // Each parameter receives all 14 hostile values in a row, then one more picked at random, so
    // the value it keeps differs from parameter to parameter.
    for (double v : kHostileValues) p->SetNormalized(i, v);
    p->SetNormalized(i, kHostileValues[Random(seed) % std::size(kHostileValues)]);
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 128);
    CheckOutput(b, Format("after fuzzing parameter %d \"%s\"", i, p->ParameterName(i).c_str()).c_str());
  }
  // Once a parameter has been sent NaN or an out-of-range value, every reported value must still
  // lie within [0, 1].
  CheckParamsInRange(*p, "after out-of-range and NaN values");
  for (int k = 0; k < 40; ++k) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 128);
    CheckOutput(b, "after the parameter fuzz");
  }
}

void ParameterFuzzThreaded(Context& ctx) {
  auto p = Start(ctx, 44100.0, 256);
  std::atomic<bool> stop{false};
  std::atomic<long> sets{0};
  std::thread automation([&] {
    uint32_t seed = 17;
    const int n = p->NumParameters();
    while (!stop.load()) {
      // The index is random across all parameters. Roughly one value in three is a hostile value;
      // the rest are uniform in [0, 1) with 24-bit resolution.
      const int idx = static_cast<int>(Random(seed) % static_cast<uint32_t>(n));
      const double v = Random(seed) % 3 == 0 ? kHostileValues[Random(seed) % std::size(kHostileValues)]
                                             : (Random(seed) >> 8) / 16777216.0;
      p->SetNormalized(idx, v);
      (void)p->GetNormalized(static_cast<int>(Random(seed) % static_cast<uint32_t>(n)));
      sets.fetch_add(1);
    }
  });
  Buffers b(p->InputChannels(), p->OutputChannels(), 64);
  uint32_t seed = 23;
  const int calls = ctx.Scaled(6000, 600);
  for (int i = 0; i < calls; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 64);
    const std::string bad = b.NonFinite();
    if (!bad.empty()) {
      // The thread is stopped and joined before Fail. Fail never returns, and destroying a
      // std::thread that is still joinable calls std::terminate.
      stop = true;
      automation.join();
      Fail(Format("non-finite output in call %d with automation from a second thread: %s", i, bad.c_str()));
    }
  }
  stop = true;
  automation.join();
  // With sets at 0 the thread never ran during processing, and the check would have tested
  // nothing.
  if (sets.load() == 0) Fail("the automation thread never ran");
  CheckParamsInRange(*p, "after automation from a second thread");
}

// Energy of the output from `from` seconds on, for a burst of noise followed by
// silence, with `each` run on the instance before every block.
template <typename Each>
double TailEnergy(Context& ctx, double seconds, double from, Each each) {
  auto p = Start(ctx, 44100.0, 512);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 31;
  // Worked example at 1.5 s: 66150 / 512 gives 129 blocks, and the burst is 4410 / 512 = 8 blocks
  // of noise followed by silence.
  const int blocks = static_cast<int>(seconds * 44100.0 / 512);
  const int burst = static_cast<int>(0.1 * 44100.0 / 512);
  double energy = 0.0;
  for (int i = 0; i < blocks; ++i) {
    each(*p, i);
    if (i < burst) {
      b.Noise(0.5f, seed);
    } else {
      b.Fill(0.0f);
    }
    p->Process(b.In(), b.Out(), 512);
    CheckOutput(b, Format("in block %d", i).c_str());
    // With from = 0.4, energy counts from the first block with i * 512 >= 17640, that is from
    // block 35: only the tail after the burst.
    if (i * 512 >= from * 44100.0) energy += b.OutEnergy();
  }
  return energy;
}

void CompareTails(Context& ctx, const char* what, const std::function<void(Instance&, int)>& each) {
  // Both runs use a new instance, seed 31 and the same burst, so the only difference between them
  // is `each`.
  const double undisturbed = TailEnergy(ctx, 1.5, 0.4, [](Instance&, int) {});
  // Without a tail to compare, a ratio of two near-zero energies would be meaningless, so the case
  // is skipped instead.
  if (undisturbed <= 1e-12) Skip("the default program leaves no tail to compare");
  const double resent = TailEnergy(ctx, 1.5, 0.4, each);
  const double db = Db(resent / undisturbed);
  // A difference of more than 1 dB in either direction fails the case: re-sending unchanged values
  // must leave the tail unchanged.
  if (std::fabs(db) > 1.0) {
    Fail(Format("%s: tail energy %.1f dB against the undisturbed run", what, db));
  }
  Note(Format("tail energy %+.2f dB against the undisturbed run", db));
}

void ResendDelay(Context& ctx) {
  int idx = -1;
  {
    // The probe instance lives only inside this block, so it is closed before the two runs in
    // CompareTails open their instances. NeedParam skips the case if the parameter is missing.
    auto probe = Start(ctx);
    idx = NeedParam(*probe, "Source 1 Delay");
  }
  CompareTails(ctx, "re-sending the unchanged \"Source 1 Delay\" before every block",
               [idx](Instance& p, int) { p.SetNormalized(idx, p.GetNormalized(idx)); });
}

void ResendAll(Context& ctx) {
  CompareTails(ctx, "re-sending every unchanged parameter every 8th block", [](Instance& p, int block) {
    // Re-sending every parameter happens only in blocks 0, 8, 16 and so on.
    if (block % 8 != 0) return;
    for (int i = 0; i < p.NumParameters(); ++i) p.SetNormalized(i, p.GetNormalized(i));
  });
}

// ---- Programs and state during processing -------------------------------------

void ProgramsDuringProcessing(Context& ctx) {
  auto p = Start(ctx, 44100.0, 256);
  const int programs = p->NumPrograms();
  // Program 3 is chosen when there are more than 3 programs; otherwise program 0. The program and
  // bank states saved next are the ones the other thread restores.
  p->SelectProgram(programs > 3 ? 3 : 0);
  const std::vector<uint8_t> program = p->GetState(StateScope::Program);
  const std::vector<uint8_t> bank = p->GetState(StateScope::Bank);
  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::thread host([&] {
    for (long i = 0; !stop.load(); ++i) {
      // In the other thread's cycle, i = 3, 11, 19 and so on restore the program state, and i = 7,
      // 23, 39 and so on restore the bank state. Every other step selects program i % programs;
      // with no programs this is program 0.
      if (i % 8 == 3 && !program.empty()) {
        p->SetState(program.data(), program.size(), StateScope::Program);
      } else if (i % 16 == 7 && !bank.empty()) {
        p->SetState(bank.data(), bank.size(), StateScope::Bank);
      } else {
        p->SelectProgram(static_cast<int>(i % std::max(programs, 1)));
      }
      changes.fetch_add(1);
    }
  });
  Buffers b(p->InputChannels(), p->OutputChannels(), 128);
  uint32_t seed = 41;
  const int calls = ctx.Scaled(4000, 400);
  std::string bad;
  // The loop ends at the first non-finite output. The failure is reported only after the other
  // thread has been stopped and joined, since Fail never returns.
  for (int i = 0; i < calls && bad.empty(); ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 128);
    bad = b.NonFinite();
    if (!bad.empty()) bad = Format("call %d: %s", i, bad.c_str());
  }
  stop = true;
  host.join();
  if (!bad.empty()) Fail("non-finite output while programs and states change: " + bad);
  // With fewer than two changes the other thread did not overlap processing in any useful way.
  if (changes.load() < 2) Fail("the program thread made no changes");
  CheckParamsInRange(*p, "after program and state changes");
}

// The audio thread must never wait for another thread. A wait is counted where
// it happens: a blocking call (a held lock, a condition, a futex, a sleep)
// made inside the module's audio entry point. Voluntary context switches of
// the whole call are reported beside it: they also count page faults, the
// driver's own locks and a sanitizer's allocator, which say nothing of ours.
void AudioNeverWaits(Context& ctx) {
  // CountsWaits and ModuleWaits count blocking calls made inside the module's audio entry point.
  // Where they cannot be counted, the case is skipped instead of passing.
  if (!CountsWaits()) Skip("this build cannot see the module's waits (a thread sanitizer owns the entry points)");
  auto p = Start(ctx, 44100.0, 256);
  const int programs = p->NumPrograms();
  const int oversample = FindParam(*p, "Oversample Factor");
  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::thread other([&] {
    for (long i = 0; !stop.load(); ++i) {
      if (oversample >= 0 && i % 2 == 1) {
        // With oversampling, odd steps cycle the value through 0, 1/7, 2/7 and 3/7; even steps
        // select programs when there is more than one.
        p->SetNormalized(oversample, (i / 2) % 4 / 7.0);
      } else if (programs > 1) {
        p->SelectProgram(static_cast<int>(i % programs));
      }
      changes.fetch_add(1);
    }
  });
  Buffers b(p->InputChannels(), p->OutputChannels(), 64);
  uint32_t seed = 43;
  const int calls = ctx.Scaled(3000, 500);
  int waitingCalls = 0;
  int firstWait = -1;
  long switches = 0;
  int switchingCalls = 0;
  for (int i = 0; i < calls; ++i) {
    b.Noise(0.5f, seed);
    // Waits and switches are read immediately before and after each call, so only what happens
    // during that process call is counted.
    const uint64_t waitsBefore = ModuleWaits();
    const long switchesBefore = VoluntarySwitches();
    p->Process(b.In(), b.Out(), 64);
    const long s = VoluntarySwitches() - switchesBefore;
    // Voluntary switches are only collected for the note: they include the driver's own blocking
    // and page faults, so they never fail the case.
    if (s > 0) {
      switches += s;
      ++switchingCalls;
    }
    if (ModuleWaits() != waitsBefore) {
      ++waitingCalls;
      if (firstWait < 0) firstWait = i;
    }
  }
  stop = true;
  other.join();
  if (changes.load() < 2) Fail("the other thread made no changes");
  if (waitingCalls > 0) {
    Fail(
        Format("the module waited in %d of %d process calls (%llu blocking calls, first in call %d) "
               "while another thread made %ld program or oversampling changes",
               waitingCalls, calls, static_cast<unsigned long long>(ModuleWaits()), firstWait, changes.load()));
  }
  Note(
      Format("no wait in %d process calls while another thread made %ld changes "
             "(%d calls had %ld voluntary switches: page faults, scheduling)",
             calls, changes.load(), switchingCalls, switches));
}

// ---- Saved state ------------------------------------------------------------------

bool RestoreGuarded(Instance& p, const uint8_t* data, size_t size, StateScope scope) {
  // The copy ends at the guard page, so any read past the end of the given bytes faults and the
  // case fails as a crash.
  GuardedBytes g(data, size);
  return p.SetState(g.Data(), g.Size(), scope);
}

void CheckStillSane(Instance& p, Buffers& b, uint32_t& seed, const char* when) {
  b.Noise(0.5f, seed);
  // A whole block of noise is processed, and the output is checked for non-finite or huge values.
  p.Process(b.In(), b.Out(), b.Frames());
  CheckOutput(b, when);
}

void ChunkFuzz(Context& ctx) {
  auto p = Start(ctx, 44100.0, 256);
  // When the format keeps the state as control values and the host reads the saved bytes, the
  // module parses none of them, so there is nothing to fuzz.
  if (!p->PluginReadsState()) {
    Skip(
        Format("through %s the plug-in's state is its control values: the host, not the plug-in, reads the "
               "saved bytes",
               ctx.driver.Format()));
  }
  // Program 3 is selected when there are more than 3 programs, so the chunks differ from the
  // default program's.
  if (p->NumPrograms() > 3) p->SelectProgram(3);
  const std::vector<uint8_t> program = p->GetState(StateScope::Program);
  const std::vector<uint8_t> bank = p->GetState(StateScope::Bank);
  if (program.empty() && bank.empty()) Skip("the module saves no state chunk");
  Buffers b(p->InputChannels(), p->OutputChannels(), 256);
  uint32_t seed = 53;

  // Whole chunks ending at the unreadable page.
  if (!program.empty() && !RestoreGuarded(*p, program.data(), program.size(), StateScope::Program)) {
    // The module's own chunks must be accepted; every later restore here ignores whether it
    // succeeded.
    Fail(Format("its own program chunk (%zu bytes) is refused", program.size()));
  }
  if (!bank.empty() && !RestoreGuarded(*p, bank.data(), bank.size(), StateScope::Bank)) {
    Fail(Format("its own bank chunk (%zu bytes) is refused", bank.size()));
  }
  CheckStillSane(*p, b, seed, "after restoring its own chunks");

  // Every prefix of the program chunk, a spread of prefixes of the bank.
  auto prefixes = [](size_t size, size_t most) {
    // Worked example with size 10000 and most 4096: 64 lengths 0..63, 64 lengths 9936..9999, and
    // 3968 lengths spread as 64 + 9872 * i / 3968. The chunk size itself is never included, so
    // every prefix is truncated.
    std::vector<size_t> sizes;
    if (size <= most) {
      for (size_t n = 0; n < size; ++n) sizes.push_back(n);
    } else {
      for (size_t n = 0; n < 64; ++n) sizes.push_back(n);
      for (size_t n = size - 64; n < size; ++n) sizes.push_back(n);
      for (size_t i = 0; i < most - 128; ++i) sizes.push_back(64 + (size - 128) * i / (most - 128));
    }
    return sizes;
  };
  for (size_t n : prefixes(program.size(), 4096)) {
    // Each prefix of the program chunk is also offered as a bank, so the bank parser sees
    // program-shaped bytes too.
    RestoreGuarded(*p, program.data(), n, StateScope::Program);
    RestoreGuarded(*p, program.data(), n, StateScope::Bank);
  }
  CheckStillSane(*p, b, seed, "after truncated program chunks");
  // The bank gets fewer prefixes (400, at least 160), since restoring a bank re-applies every
  // program.
  for (size_t n : prefixes(bank.size(), static_cast<size_t>(ctx.Scaled(400, 160)))) {
    RestoreGuarded(*p, bank.data(), n, StateScope::Bank);
  }
  CheckStillSane(*p, b, seed, "after truncated banks");
  CheckParamsInRange(*p, "after truncated chunks");

  // Mutations: a few bytes changed, lengths and counts made extreme.
  auto mutate = [&seed](std::vector<uint8_t> bytes) {
    // An empty chunk is returned unchanged; the modulo by bytes.size() below needs at least one
    // byte.
    if (bytes.empty()) return bytes;
    // Each chunk gets 1 to 8 edits at random positions.
    const int edits = 1 + static_cast<int>(Random(seed) % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = Random(seed) % bytes.size();
      switch (Random(seed) % 4) {
        case 0:
          bytes[at] = static_cast<uint8_t>(Random(seed));
          break;
        case 1:
          bytes[at] ^= static_cast<uint8_t>(1u << (Random(seed) % 8));
          break;
        case 2:
          // Four bytes of 0xff: read as a 32-bit length or count, this is the largest unsigned
          // value, or -1 when signed.
          for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = 0xff;
          break;
        default:
          // Eight bytes of 0xff, the last one 0x7f: read as a little-endian signed 64-bit integer,
          // this is the largest positive value.
          for (size_t i = at; i < std::min(bytes.size(), at + 8); ++i) bytes[i] = i == at + 7 ? 0x7f : 0xff;
          break;
      }
    }
    // One chunk in four is also cut to a random shorter length, possibly 0.
    if (Random(seed) % 4 == 0) bytes.resize(Random(seed) % bytes.size());
    return bytes;
  };
  // Each round mutates the original chunk, never the previous round's result, so no round's edits
  // pile onto the next.
  const int rounds = ctx.Scaled(400, 100);
  for (int r = 0; r < rounds; ++r) {
    const std::vector<uint8_t> m = mutate(program);
    RestoreGuarded(*p, m.data(), m.size(), StateScope::Program);
    // A bank restore re-applies every program: a few of them, not hundreds.
    if (r % 64 == 0 && !bank.empty()) {
      const std::vector<uint8_t> mb = mutate(bank);
      RestoreGuarded(*p, mb.data(), mb.size(), StateScope::Bank);
    }
    if (r % 16 == 0) CheckStillSane(*p, b, seed, Format("after mutated chunk %d", r).c_str());
  }
  // Plain garbage of every small length.
  for (size_t n = 0; n < 300; ++n) {
    std::vector<uint8_t> junk(n);
    for (uint8_t& x : junk) x = static_cast<uint8_t>(Random(seed));
    RestoreGuarded(*p, junk.data(), junk.size(), n % 2 ? StateScope::Bank : StateScope::Program);
  }
  CheckStillSane(*p, b, seed, "after mutated and random chunks");
  CheckParamsInRange(*p, "after mutated and random chunks");
  Note(
      Format("program chunk %zu bytes, bank %zu bytes: prefixes, %d mutations and random bytes, all at an "
             "unreadable page",
             program.size(), bank.size(), rounds));
}

// ---- Audio thread ---------------------------------------------------------------

void AudioThreadAllocationsCase(Context& ctx) {
  auto p = Start(ctx, 44100.0, 512);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  // Two channels of double buffers, used every third call when the module can process doubles.
  std::vector<std::vector<double>> din(2, std::vector<double>(512)), dout(2, std::vector<double>(512));
  double* dins[3] = {din[0].data(), din[1].data(), nullptr};
  double* douts[3] = {dout[0].data(), dout[1].data(), nullptr};
  uint32_t seed = 61;
  const int sizes[] = {512, 512, 37, 1, 511, 256, 512, 100};
  const int oversample = FindParam(*p, "Oversample Factor");
  // Echo-line delays across their whole range, shortest and longest included.
  std::vector<int> delays;
  for (int s = 1; s <= 8; ++s) {
    const int idx = FindParam(*p, Format("Source %d Delay", s));
    if (idx >= 0) delays.push_back(idx);
  }
  const double delayValues[] = {1.0, 0.0, 0.5, 0.999, 0.001, 0.25};
  // The counter must see the module's own allocations, or the check proves nothing.
  const uint64_t probe = AudioThreadAllocations();
  // GetState run while marked as the audio thread should allocate; if the counter does not move,
  // it does not see the module's allocations.
  MarkAudioThread(true);
  (void)p->GetState(StateScope::Program);
  MarkAudioThread(false);
  if (AudioThreadAllocations() == probe) Fail("the allocation counter does not see the module's allocations");
  // The count starts after the probe, so the probe's own allocations are not counted against the
  // process calls.
  const uint64_t before = AudioThreadAllocations();
  int calls = 0;
  for (int i = 0; i < ctx.Scaled(600, 150); ++i) {
    b.Noise(0.5f, seed);
    for (int k = 0; k < 2; ++k) {
      for (int s = 0; s < 512; ++s)
        din[static_cast<size_t>(k)][static_cast<size_t>(s)] = b.In(std::min(k, b.Inputs() - 1))[s];
    }
    // The transport moves as in a host: playing, stopped, looping back.
    if (i % 50 == 25) p->Time().playing = !p->Time().playing;
    if (i % 90 == 45) p->Time().samplePos = 0.0;
    // Changes made between calls by other threads must not leave work that
    // allocates for the next process call.
    if (i % 60 == 30 && p->NumPrograms() > 1) p->SelectProgram((i / 60) % p->NumPrograms());
    // The oversampling value cycles through 0, 1/7, 2/7 and 3/7 every 60 blocks, at i = 50, 110
    // and so on.
    if (i % 60 == 50 && oversample >= 0) p->SetNormalized(oversample, ((i / 60) % 4) / 7.0);
    if (i % 20 == 10 && !delays.empty()) {
      // Every 20 blocks the next delay parameter in turn is set to the next value in delayValues,
      // so over the run each delay sees both extremes of its range.
      const int k = i / 20;
      p->SetNormalized(delays[static_cast<size_t>(k) % delays.size()],
                       delayValues[static_cast<size_t>(k) % std::size(delayValues)]);
    }
    const int n = sizes[i % std::size(sizes)];
    // Only the process call itself is marked; the parameter and program changes above happen
    // outside the marking, as they would on another thread.
    MarkAudioThread(true);
    // Calls with i % 3 == 2 use double buffers when the module supports them; the rest use float
    // buffers. Both run through the whole cycle of call sizes.
    if (i % 3 == 2 && p->CanProcessDouble()) {
      p->Process(dins, douts, n);
    } else {
      p->Process(b.In(), b.Out(), n);
    }
    MarkAudioThread(false);
    ++calls;
  }
  const uint64_t count = AudioThreadAllocations() - before;
  if (count > 0) {
    Fail(Format("%llu allocations on the audio thread in %d process calls%s", static_cast<unsigned long long>(count),
                calls, CountsMalloc() ? "" : " (operator new only in this build)"));
  }
  Note(Format("0 allocations in %d process calls (%s counted)", calls,
              CountsMalloc() ? "every allocation function" : "operator new"));
}

void NonFiniteInput(Context& ctx) {
  auto p = Start(ctx, 44100.0, 512);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 71;
  // The latency rounded up to whole blocks: 700 samples give 2 blocks, and 0 gives 0.
  const int latencyBlocks = (std::max(p->LatencySamples(), 0) + 511) / 512;
  // Eight blocks of noise fill the instance's delay lines and filters before the bad block
  // arrives.
  for (int i = 0; i < 8; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 512);
  }
  // One block of NaN, infinities and huge values; then plain noise again.
  for (int k = 0; k < b.Inputs(); ++k) {
    for (int i = 0; i < 512; ++i) {
      // NaN, both infinities, ±3e38 near the float maximum, and 1e-40, which is a denormal float.
      // Shifting by the channel index puts different values in each channel.
      const float v[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 1e-40f};
      b.In(k)[i] = v[(i + k) % 6];
    }
  }
  p->Process(b.In(), b.Out(), 512);
  double lateEnergy = 0.0;
  for (int i = 1; i <= 60; ++i) {
    b.Noise(0.5f, seed);
    p->Process(b.In(), b.Out(), 512);
    // The block itself and the blocks still in flight may carry it; after that, never.
    if (i > latencyBlocks + 1) {
      const std::string bad = b.NonFinite();
      if (!bad.empty()) Fail(Format("output %d blocks after one block of non-finite input: %s", i, bad.c_str()));
      // Energy from block 41 on must be nonzero, so a module that simply goes silent after bad
      // input also fails.
      if (i > 40) lateEnergy += b.OutEnergy();
    }
  }
  if (lateEnergy <= 0.0) Fail("silent output after one block of non-finite input");
}

void FlushToZeroOff(Context& ctx) {
  const unsigned hostCsr = _mm_getcsr() & ~(0x8000u | 0x0040u);  // FTZ and DAZ off
  // Both flags are cleared as a host without them would leave them, so decaying tails produce
  // denormals and any cost they carry is measurable.
  _mm_setcsr(hostCsr);
  auto p = Start(ctx, 44100.0, 512);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 79;
  const int burst = 20;
  // At full scale 3000 - 20 = 2980 blocks of 512 samples at 44.1 kHz, about 35 s of tail; at least
  // 800 blocks, so the 200-block reference below always exists.
  const int blocks = ctx.Scaled(3000, 800);  // 35 s of tail at full scale
  std::vector<double> cost;
  cost.reserve(static_cast<size_t>(blocks));
  for (int i = 0; i < blocks; ++i) {
    if (i < burst) {
      b.Noise(0.9f, seed);
    } else {
      b.Fill(0.0f);
    }
    const double t0 = ThreadCpuSeconds();
    p->Process(b.In(), b.Out(), 512);
    const double t1 = ThreadCpuSeconds();
    // Every call must leave the register exactly as the host set it, whatever the module sets
    // inside.
    if (_mm_getcsr() != hostCsr) {
      Fail(Format("the control and status register is %#x after process call %d, the host had %#x", _mm_getcsr(), i,
                  hostCsr));
    }
    CheckOutput(b, Format("in tail block %d", i).c_str());
    cost.push_back(t1 - t0);
  }
  // Per-block cost through the tail: medians over windows of 64 blocks against
  // the median just after the burst. Denormals cost tens of times the normal;
  // a busy machine moves single blocks, not window medians.
  const double reference = Median(std::vector<double>(cost.begin() + burst, cost.begin() + burst + 200));
  double worst = 0.0;
  int worstAt = 0;
  // Windows of 64 blocks start every 32 blocks, half overlapping, from the end of the burst up to
  // the last full window.
  for (size_t w = static_cast<size_t>(burst); w + 64 <= cost.size(); w += 32) {
    const double m =
        Median(std::vector<double>(cost.begin() + static_cast<long>(w), cost.begin() + static_cast<long>(w) + 64));
    if (m > worst) {
      worst = m;
      worstAt = static_cast<int>(w);
    }
  }
  // A window median more than 4 times the reference fails the case.
  if (worst > 4.0 * reference) {
    Fail(Format("block cost rises to %.1f times its early-tail median (%.0f us) around block %d of the tail",
                worst / reference, reference * 1e6, worstAt));
  }
  Note(Format("%d tail blocks: worst 64-block median %.2f times the early-tail median of %.0f us; register kept",
              blocks - burst, worst / reference, reference * 1e6));
  // The host's own setting on: it must be put back as well.
  const unsigned onCsr = hostCsr | 0x8040u;
  _mm_setcsr(onCsr);
  p->Process(b.In(), b.Out(), 512);
  if (_mm_getcsr() != onCsr) Fail(Format("the register is %#x after a call, the host had %#x", _mm_getcsr(), onCsr));
}

void TempoAndTime(Context& ctx) {
  auto p = Start(ctx, 44100.0, 512);
  // Echoes tied to the tempo where the module has them.
  for (int s = 1; s <= 8; ++s) {
    const int idx = FindParam(*p, Format("Source %d Tempo Sync", s));
    // Source s gets the value 3s/24, from 0.125 for source 1 to 1.0 for source 8.
    if (idx >= 0) p->SetNormalized(idx, (3.0 * s) / 24.0);
  }
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 83;
  struct Step {
    bool available, tempoValid;
    double tempo;
    // A NaN position means no jump: only these steps leave the position as it is, apart from the
    // one picked below.
    double position;  // NaN: keep counting; otherwise jump there and suspend/resume
  };
  const double keep = NAN;
  const Step steps[] = {{true, true, 120, keep},  {true, true, 30, keep},   {true, true, 300, keep},
                        {false, false, 0, keep},  {true, true, 999, 1e12},  {true, false, 0, keep},
                        {true, true, 20, keep},   {true, true, 60.5, -5.0}, {true, true, 0.0, keep},
                        {true, true, -120, keep}, {true, true, NAN, keep},  {true, true, 240, INFINITY},
                        {false, false, 0, keep},  {true, true, 1e9, 1e300}, {true, true, INFINITY, keep},
                        {true, true, 90, NAN},    {true, true, 120, 0.0}};
  const int perStep = ctx.Scaled(16, 6);
  int block = 0;
  int64_t heapBeforeNonsense = 0;
  for (size_t k = 0; k < std::size(steps); ++k) {
    const Step& s = steps[k];
    // Tempi of 0, below 0, NaN and infinity are no tempo: no echo line may grow
    // for them (1 BPM alone would ask for minutes of line per source).
    if (k == 8) heapBeforeNonsense = HeapInUse();
    if (k == 15 && HeapInUse() - heapBeforeNonsense > (16 << 20)) {
      Fail(Format("the heap grew by %lld MB while the host reported tempi of 0, -120, NaN and infinity",
                  static_cast<long long>((HeapInUse() - heapBeforeNonsense) >> 20)));
    }
    TimeAnswer& t = p->Time();
    t.available = s.available;
    t.tempoValid = s.tempoValid;
    t.tempo = s.tempo;
    // The last step's NaN is a position the host itself reports as NaN.
    if (!std::isnan(s.position) || k == std::size(steps) - 2) {
      t.samplePos = s.position;
      p->Stop();
      p->Start();
    }
    for (int i = 0; i < perStep; ++i, ++block) {
      // Halfway through each step the position is halved once, a backward jump as in a loop; an
      // infinite or NaN position stays as it is.
      if (i == perStep / 2 && std::isfinite(t.samplePos)) t.samplePos *= 0.5;  // a loop jump
      b.Noise(0.5f, seed);
      p->Process(b.In(), b.Out(), 512);
      CheckOutput(b, Format("with tempo %g at position %g%s", s.tempo, t.samplePos,
                            !s.available    ? " (no time information)"
                            : !s.tempoValid ? " (no tempo)"
                                            : "")
                         .c_str());
    }
  }
}

void TailSize(Context& ctx) {
  auto p = Start(ctx, 44100.0, 512);
  const int64_t tail = p->TailSamples();
  // A negative tail means the driver's format cannot announce one, which skips the case. Zero
  // means the plug-in announced no tail, which fails it.
  if (tail < 0) Skip(Format("the %s format has no way to announce a tail", ctx.driver.Format()));
  if (tail <= 0) Fail(Format("the plug-in announces no tail (%lld)", static_cast<long long>(tail)));
  // An echo's tail is real: after the announced tail the output has decayed.
  if (tail > 1 && tail <= 60 * 44100) {
    Buffers b(p->InputChannels(), p->OutputChannels(), 512);
    uint32_t seed = 89;
    float loudest = 0.0f;
    float last = 0.0f;
    // 20 blocks of noise, then silence for the announced tail plus the latency plus one more
    // block, so the last block lies entirely after the tail.
    const int64_t end = 20 * 512 + tail + std::max(p->LatencySamples(), 0) + 512;
    for (int64_t done = 0; done < end; done += 512) {
      if (done < 20 * 512) {
        b.Noise(0.5f, seed);
      } else {
        b.Fill(0.0f);
      }
      p->Process(b.In(), b.Out(), 512);
      loudest = std::max(loudest, b.OutPeak());
      last = b.OutPeak();
    }
    // The last block's peak must be more than 60 dB below the loudest block, since an amplitude
    // ratio of 1e-3 is -60 dB.
    if (last > 1e-3f * loudest) {
      Fail(Format("output still at %.1f dB of its peak after the announced tail of %lld samples",
                  20.0 * std::log10(last / loudest), static_cast<long long>(tail)));
    }
    Note(Format("tail %lld samples; after it the output is %.1f dB below its peak", static_cast<long long>(tail),
                20.0 * std::log10(std::max(last, 1e-30f) / loudest)));
  } else {
    Note(Format("tail %lld samples", static_cast<long long>(tail)));
  }
}

// ---- Editor ---------------------------------------------------------------------

void EditorOpenClose(Context& ctx) {
  const char* display = std::getenv("DISPLAY");
  // Without DISPLAY set, there is no X server to give the editor a parent window, so the case is
  // skipped rather than failed.
  if (!display || !*display) Skip("no X display (DISPLAY is unset)");
  auto p = Start(ctx);
  if (!p->HasEditor()) Skip("the module has no editor");
  int width = 0, height = 0;
  if (!p->EditorSize(width, height)) Fail("the editor reports no size");
  Display* x = XOpenDisplay(nullptr);
  if (!x) Skip(Format("cannot open X display %s", display));
  const int screen = DefaultScreen(x);
  // A plain window of the editor's reported size serves as the host's parent; the Window id is
  // passed to OpenEditor as a pointer.
  const Window parent =
      XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          0, BlackPixel(x, screen), BlackPixel(x, screen));
  XMapWindow(x, parent);
  // XSync waits until the X server has processed the map request, so the parent window exists
  // before any editor is opened into it.
  XSync(x, False);
  Buffers b(p->InputChannels(), p->OutputChannels(), 512);
  uint32_t seed = 97;
  const int n = ctx.Scaled(100, 20);
  // The warm-up is a fixed 10 rounds, so with the minimum of 20 rounds, 10 are measured.
  const int warm = 10;
  int64_t heap0 = 0;
  int threads0 = 0, files0 = 0;
  for (int i = 0; i < n; ++i) {
    if (i == warm) {
      heap0 = HeapInUse();
      threads0 = ThreadCount();
      files0 = OpenFiles();
    }
    if (!p->EditorSize(width, height)) Fail(Format("no editor size before opening %d", i));
    if (!p->OpenEditor(reinterpret_cast<void*>(parent))) Fail(Format("the editor did not open (round %d)", i));
    for (int k = 0; k < 3; ++k) {
      b.Noise(0.5f, seed);
      p->Process(b.In(), b.Out(), 512);
      p->IdleEditor();
      // Pending events are read and dropped each round, so they do not pile up on the test's
      // connection while the editor is idled.
      while (XPending(x) > 0) {
        XEvent ev;
        XNextEvent(x, &ev);
      }
    }
    p->CloseEditor();
    XSync(x, False);
  }
  // Measured after the last CloseEditor and before the window and the display connection are
  // released, so the test's own X resources do not count.
  const int64_t grown = HeapInUse() - heap0;
  const int threads = ThreadCount();
  const int files = OpenFiles();
  XDestroyWindow(x, parent);
  XCloseDisplay(x);
  if (threads != threads0) Fail(Format("threads %d after %d editor rounds, %d after %d", threads, n, threads0, warm));
  if (files != files0) Fail(Format("open files %d after %d editor rounds, %d after %d", files, n, files0, warm));
  // The editor allows up to 512 KiB of growth, twice the limit for open and close cycles.
  if (grown > 512 * 1024) {
    Fail(Format("heap grew by %lld bytes over %d editor rounds", static_cast<long long>(grown), n - warm));
  }
  Note(Format("%d rounds; over the last %d heap %+lld bytes, %d threads, %d open files", n, n - warm,
              static_cast<long long>(grown), threads, files));
}

}  // namespace

const std::vector<Case>& AllCases() {
  // Each entry gives the name, the description, the time limit in seconds, whether it needs a
  // display, and the function. The time limits apply to the child process in which each case runs.
  static const std::vector<Case> cases = {
      {"load", "loads, instantiates and processes through the entry point", 60, false, LoadModule},
      {"process-before-set-up", "processing before any set-up, after 0 Hz and 0 samples, while suspended", 60, false,
       ProcessBeforeSetUp},
      {"open-close-100", "100 instances opened and closed: heap, threads and files steady", 300, false, OpenClose},
      {"rate-8000", "8 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 8000); }},
      {"rate-11025", "11.025 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 11025); }},
      {"rate-22050", "22.05 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 22050); }},
      {"rate-44100", "44.1 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 44100); }},
      {"rate-48000", "48 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 48000); }},
      {"rate-96000", "96 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 96000); }},
      {"rate-192000", "192 kHz with blocks 1 ... 8192", 180, false, [](Context& c) { RatesAndBlocks(c, 192000); }},
      {"rate-384000", "384 kHz with blocks 1 ... 8192", 240, false, [](Context& c) { RatesAndBlocks(c, 384000); }},
      {"rate-block-changes", "rate and block size changed between resumes, repeated announcements", 240, false,
       RateBlockChanges},
      {"zero-and-oversized-calls", "calls of 0 samples and larger than announced; exact dry delay", 180, false,
       ZeroAndOversizedCalls},
      {"parameter-fuzz", "out-of-range, infinite and NaN normalised values on every parameter", 240, false,
       ParameterFuzz},
      {"parameter-fuzz-threaded", "hostile automation from a second thread while processing", 120, false,
       ParameterFuzzThreaded},
      {"resend-unchanged-delay", "\"Source 1 Delay\" re-sent unchanged every block keeps the echo tail", 180, false,
       ResendDelay},
      {"resend-unchanged-all", "every parameter re-sent unchanged keeps the echo tail", 240, false, ResendAll},
      {"programs-during-processing", "program changes and state restores from another thread while processing", 240,
       false, ProgramsDuringProcessing},
      {"audio-never-waits", "the audio thread never blocks while another thread changes programs", 240, false,
       AudioNeverWaits},
      {"chunk-fuzz", "truncated, mutated and random chunks ending at an unreadable page, whole banks too", 300, false,
       ChunkFuzz},
      {"audio-thread-allocations",
       "no allocation in process calls of any size, float and double, with programs, oversampling and echo "
       "delays over their whole range changed between them",
       180, false, AudioThreadAllocationsCase},
      {"non-finite-input", "one block of NaN and infinite input does not poison later output", 180, false,
       NonFiniteInput},
      {"flush-to-zero-off", "decaying tail with the host's FTZ/DAZ off: no cost spike, register restored", 300, false,
       FlushToZeroOff},
      {"tempo-and-time", "tempo jumps, no tempo, no time information, position jumps", 180, false, TempoAndTime},
      {"tail-size", "a tail is announced and the output has decayed after it", 180, false, TailSize},
      {"editor-open-close-100", "editor opened and closed 100 times: heap, threads and files steady", 300, true,
       EditorOpenClose},
  };
  // The combined list is built once, on the first call, from these cases followed by the
  // head-tracking cases; C++ makes the initialisation of a function-local static thread-safe.
  static const std::vector<Case> all = [] {
    std::vector<Case> v = cases;
    for (const Case& c : HeadTrackingCases()) v.push_back(c);
    return v;
  }();
  return all;
}

}  // namespace ovra::battery
