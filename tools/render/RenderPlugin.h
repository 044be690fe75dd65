#pragma once
// The render tool's names for the host kit's view of a loaded plug-in that
// describes itself (tools/hosts/Instance.h): main.cpp and the editor window speak of a
// RenderPlugin, loaded by format name.

#include <memory>
#include <string>
#include <vector>

#include "Instance.h"

namespace ovra::render {

using RenderPlugin = hosts::DescribedInstance;
using RenderPluginError = hosts::InstanceError;
using hosts::ParameterDescription;

// Loads the module at `path` as a plug-in of `format`; throws RenderPluginError.
inline std::unique_ptr<RenderPlugin> LoadRenderPlugin(const std::string& format, const std::string& path) {
  return hosts::LoadInstance(format, path);
}

// The formats LoadRenderPlugin knows, for messages and --help.
inline std::vector<std::string> RenderPluginFormats() { return hosts::InstanceFormats(); }

}  // namespace ovra::render
