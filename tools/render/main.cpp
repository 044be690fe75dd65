// ovra-render: renders audio files (or a built-in demo phrase) offline
// through a plug-in, loading it the way a DAW does. The audio streams
// through the plug-in block by block, so memory stays flat whatever the
// length of the input.
//
// This file is the driver: the command line (Options), the jobs of the run
// (Jobs), the plug-in set up as the options say (PluginSetup), and per job
// the input and output files (AudioFiles), the render one block per step
// (Renderer) and the words about it (Report). --snapshot and --editor are
// in EditorRun.

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "Automation.h"
#include "EditorRun.h"
#include "Failure.h"
#include "HeadTrack.h"
#include "Jobs.h"
#include "Options.h"
#include "PluginSetup.h"
#include "RenderPlugin.h"
#include "Renderer.h"
#include "Report.h"

namespace {

using namespace ovra::render;

// One input through a fresh plug-in instance into its output (and plot).
// `first`: the first job of the run, which echoes --param and saves --save-state.
Report RenderOne(const Options& o, const Job& job, const std::string& pluginPath, const AutomationFile* automation,
                 const HeadTrack* headTrack, bool first) {
  std::unique_ptr<InputStream> in =
      job.input.empty() ? std::make_unique<InputStream>() : std::make_unique<InputStream>(job.input, o.strict);
  std::vector<AutomationTrack> tracks;
  std::unique_ptr<RenderPlugin> plugin = SetUpPlugin(o, pluginPath, in->rate, automation, tracks, first);
  if (first && !o.saveState.empty()) SaveState(*plugin, o.saveState);
  OutputStream out(job.output, OutputFormat(job.output), in->rate);

  Renderer renderer(o, *plugin, *in, out, tracks, headTrack, !job.plot.empty());
  Progress progress(o.quiet, *in);
  while (renderer.Step()) progress.Update(*in, renderer.InputEnded());
  progress.End();
  const Report r = renderer.Finish();

  WarnAboutInput(o, job, *in);
  out.Commit();
  if (!job.plot.empty()) DrawPlot(o, job, r, renderer.Plot());
  return r;
}

int Run(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  const std::string pluginPath = o.plugin.empty() ? DefaultPluginPath(o.format) : o.plugin;

  if (o.list) {
    std::unique_ptr<RenderPlugin> host = LoadRenderPlugin(o.format, pluginPath);
    host->Prepare(44100, o.block);
    if (o.json)
      ListPluginJson(*host);
    else
      ListPlugin(*host);
    return 0;
  }
  if (!o.snapshot.empty() || o.editor) return RunEditorOrSnapshot(o, pluginPath);

  // Everything about the files, the settings and the automation is checked
  // before the first block is rendered.
  std::optional<AutomationFile> automation;
  if (!o.automate.empty()) {
    try {
      automation = ReadAutomationFile(o.automate);
    } catch (const AutomationError& e) {
      throw Failure{e.what(), 2};
    }
  }
  std::optional<HeadTrack> headTrack;
  if (!o.headTrack.empty()) {
    try {
      headTrack = ReadHeadTrackFile(o.headTrack);
    } catch (const HeadTrackError& e) {
      throw Failure{e.what(), 2};
    }
  }
  const std::vector<Job> jobs = PlanJobs(o);
  {
    std::vector<AutomationTrack> tracks;
    try {
      SetUpPlugin(o, pluginPath, 44100, automation ? &*automation : nullptr, tracks, false);
    } catch (const AutomationError& e) {
      throw Failure{e.what(), 2};
    }
  }

  if (jobs.size() == 1) {
    const Report r =
        RenderOne(o, jobs[0], pluginPath, automation ? &*automation : nullptr, headTrack ? &*headTrack : nullptr, true);
    PrintReport(o, jobs[0], r);
    return 0;
  }
  std::vector<std::string> failed;
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (!o.quiet)
      std::fprintf(stderr, "[%zu/%zu] %s -> %s\n", j + 1, jobs.size(), jobs[j].input.c_str(), jobs[j].output.c_str());
    try {
      const Report r = RenderOne(o, jobs[j], pluginPath, automation ? &*automation : nullptr,
                                 headTrack ? &*headTrack : nullptr, j == 0);
      PrintReport(o, jobs[j], r);
    } catch (const Failure& f) {
      std::fprintf(stderr, "ovra-render: %s: skipped: %s\n", jobs[j].input.c_str(), f.message.c_str());
      failed.push_back(jobs[j].input);
    }
  }
  std::string list;
  for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
  std::fprintf(stderr, "rendered %zu of %zu files%s%s\n", jobs.size() - failed.size(), jobs.size(),
               failed.empty() ? "" : "; failed: ", list.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const ovra::render::Failure& f) {
    std::fprintf(stderr, "ovra-render: %s\n", f.message.c_str());
    return f.exitCode;
  } catch (const ovra::render::RenderPluginError& e) {
    std::fprintf(stderr, "ovra-render: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovra-render: %s\n", e.what());
    return 1;
  }
}
