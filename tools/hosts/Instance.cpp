// LoadInstance: the format chosen by name.
#include "Instance.h"

namespace ovra::hosts {

// The format name is compared exactly, so "CLAP" is unknown. LV2 is only offered off Windows.
std::unique_ptr<DescribedInstance> LoadInstance(const std::string& format, const std::string& path) {
  if (format == "vst2") return LoadVst2Instance(path);
  if (format == "clap") return LoadClapInstance(path);
  if (format == "vst3") return LoadVst3Instance(path);
#ifndef _WIN32
  if (format == "lv2") return LoadLv2Instance(path);
#endif
  std::string known;
  for (const std::string& f : InstanceFormats()) known += (known.empty() ? "" : ", ") + f;
  // For example: "unknown plug-in format au (known: vst2, clap, vst3, lv2)", listing only the
  // formats this platform's InstanceFormats returns.
  throw InstanceError("unknown plug-in format " + format + " (known: " + known + ")");
}

std::vector<std::string> InstanceFormats() {
#ifdef _WIN32
  return {"vst2", "clap", "vst3"};
#else
  return {"vst2", "clap", "vst3", "lv2"};
#endif
}

}  // namespace ovra::hosts
