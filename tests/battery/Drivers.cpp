// The formats the battery can drive, by the name given with --format.

#include "Driver.h"

namespace ovra::battery {

std::unique_ptr<Driver> MakeDriver(const std::string& format) {
  if (format == "vst2") return MakeVst2Driver();
  if (format == "clap") return MakeClapDriver();
  if (format == "vst3") return MakeVst3Driver();
  if (format == "lv2") return MakeLv2Driver(false);
  if (format == "lv2-bare") return MakeLv2Driver(true);
  return nullptr;
}

std::vector<std::string> KnownFormats() { return {"vst2", "clap", "vst3", "lv2", "lv2-bare"}; }

}  // namespace ovra::battery
