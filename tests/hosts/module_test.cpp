// The host kit's module loader: a module by path with its exported symbols,
// a readable reason when a module cannot be loaded, and a bare file name
// taken from the current directory, never from the system's search path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Module.h"

namespace ovra::hosts {
namespace {

TEST(Module, LoadsAModuleAndFindsItsExports) {
  std::string error;
  const std::shared_ptr<Module> module = Module::Open(OVRA_MODULE_PATH, error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_NE(module->Handle(), nullptr);
  EXPECT_EQ(module->Path(), OVRA_MODULE_PATH);
  EXPECT_NE(module->Symbol("VSTPluginMain"), nullptr);
  EXPECT_EQ(module->Symbol("NoSuchEntryPoint"), nullptr);
  // Opened twice, the system hands out the same mapping.
  const std::shared_ptr<Module> again = Module::Open(OVRA_MODULE_PATH, error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->Symbol("VSTPluginMain"), module->Symbol("VSTPluginMain"));
}

TEST(Module, SaysWhyItCannotLoad) {
  struct Case {
    std::string path;
    std::string mentions;
  };
  const std::string notAModule =
      std::filesystem::temp_directory_path() / ("ovra-not-a-module-" + std::to_string(getpid()));
  { std::ofstream(notAModule) << "text, not code\n"; }
  const Case cases[] = {
      {"/nonexistent-folder/Ovra.so", "/nonexistent-folder/Ovra.so"},
      {notAModule, notAModule},
      // A system library the loader's search path finds: a bare name means
      // the current directory only.
      {"libm.so.6", "./libm.so.6"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Module::Open(c.path, error), nullptr) << c.path;
    EXPECT_NE(error.find("cannot load " + c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.mentions, error.find(':')), std::string::npos) << error;
  }
  std::filesystem::remove(notAModule);
}

TEST(Module, BareNameIsTheOneInTheCurrentDirectory) {
  const std::filesystem::path path(OVRA_MODULE_PATH);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(path.parent_path());
  std::string error;
  const std::shared_ptr<Module> module = Module::Open(path.filename().string(), error);
  std::filesystem::current_path(before);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(module->Symbol("VSTPluginMain"), nullptr);
  EXPECT_EQ(LoadablePath("Ovra.so"), "./Ovra.so");
  EXPECT_EQ(LoadablePath("sub/Ovra.so"), "sub/Ovra.so");
}

}  // namespace
}  // namespace ovra::hosts
