#pragma once
// ovra-render's plug-in instance as the options set it up (program, saved
// state, parameters, automation), --list and --save-state.

#include <memory>
#include <string>
#include <vector>

#include "Automation.h"
#include "Options.h"
#include "RenderPlugin.h"

namespace ovra::render {

// --list: the parameters with their display texts and the programs by
// category, on stdout.
void ListPlugin(RenderPlugin& host);
// --list --json: the same as one JSON document on stdout.
void ListPluginJson(RenderPlugin& host);

// --save-state: the plug-in's state (its program chunk) into a file.
void SaveState(RenderPlugin& host, const std::string& path);

// A plug-in instance set up as the options say, for audio at `rate`, with the
// automation resolved against its parameters into `tracks`. With `report`
// (and without --quiet), each --param is echoed on stderr as set.
std::unique_ptr<RenderPlugin> SetUpPlugin(const Options& o, const std::string& pluginPath, int rate,
                                          const AutomationFile* automation, std::vector<AutomationTrack>& tracks,
                                          bool report);

}  // namespace ovra::render
