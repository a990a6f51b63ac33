// The GPU preference: which environment selects the discrete GPU (switcheroo-control stand-in on
// a private bus, or the fall-back), and what start-up and the command do with the choice.
#include "app/desktop/gpu_preference.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/desktop/gpu_settings.h"
#include "app/fake_switcheroo.h"
#include "base/child_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app::EnvironmentVariables;
using qm_test::FakeGpu;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// file shows up as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The strings alternate between a variable's name and its value; the two flags after them say
// whether the GPU is the default and whether it is marked discrete.
const FakeGpu integrated{"Intel UHD", {"DRI_PRIME", "pci-0000_00_02_0"}, true, false};
const FakeGpu amd{"AMD Radeon", {"DRI_PRIME", "pci-0000_03_00_0"}, false, true};
const FakeGpu nvidia{"NVIDIA GeForce",
                     {"__GLX_VENDOR_LIBRARY_NAME", "nvidia", "__NV_PRIME_RENDER_OFFLOAD", "1"},
                     false,
                     true};
const FakeGpu older_second{"Second GPU", {"DRI_PRIME", "1"}, false, false};  // no "Discrete" said

TEST(DiscreteGpu, PicksTheDiscreteGpuThatIsNotTheDefault) {
  auto gpu = [](const FakeGpu& fake) {
    app::SwitcherooGpu out{fake.name, {}, fake.is_default, fake.discrete};
    return out;
  };
  // A null name means that no GPU may be picked. In the first case "Second GPU" stands before "AMD
  // Radeon" and is not the default either, yet the one marked discrete wins; only where no GPU
  // carries the mark is it enough not to be the default.
  const std::pair<std::vector<app::SwitcherooGpu>, const char*> cases[] = {
      {{gpu(integrated), gpu(older_second), gpu(amd)}, "AMD Radeon"},
      {{gpu(integrated), gpu(older_second)}, "Second GPU"},  // a version that says no more
      {{gpu(amd), gpu(integrated)}, "AMD Radeon"},
      {{gpu(integrated)}, nullptr},  // one GPU: nothing to choose
      {{}, nullptr},
  };
  for (const auto& [gpus, name] : cases) {
    const auto* picked = app::pick_discrete_gpu(gpus);
    if (!name) {
      EXPECT_EQ(picked, nullptr) << gpus.size();
    } else {
      ASSERT_NE(picked, nullptr) << name;
      EXPECT_EQ(picked->name, name);
    }
  }
}

class GpuEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start"; }

  // Both inputs point into the fixture, so that neither the machine's own bus nor an NVIDIA driver
  // loaded on it can change a result.
  app::GpuEnvironmentSource source(bool nvidia_loaded = false) const {
    app::GpuEnvironmentSource source;
    source.bus_address = bus.address();
    source.nvidia_driver = nvidia_loaded ? marker() : dir.path() / "no-driver";
    return source;
  }
  fs::path marker() const {
    const fs::path file = dir.path() / "nvidia-version";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the caller gets the path.
    std::ofstream(file) << "NVRM version: 535\n";
    return file;
  }

  qm_test::PrivateBus bus;
  qm_test::TempDir dir;
};

TEST_F(GpuEnvironment, SwitcherooControlsAnswerIsTakenAsItIs) {
  const std::pair<std::vector<FakeGpu>, EnvironmentVariables> cases[] = {
      {{integrated, amd}, {{"DRI_PRIME", "pci-0000_03_00_0"}}},
      {{integrated, nvidia},
       {{"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}, {"__NV_PRIME_RENDER_OFFLOAD", "1"}}},
      {{integrated}, {}},  // a single GPU: nothing, and no fall-back either
  };
  for (const auto& [gpus, expected] : cases) {
    // Each round has its own service, destroyed before the next round puts another one on the same
    // bus.
    qm_test::FakeSwitcheroo service(bus, gpus);
    ASSERT_EQ(service.problem(), "");
    // The driver's marker exists in every round, yet the AMD and single-GPU rounds expect no
    // NVIDIA variable: an answer from the service rules out the fall-back.
    EXPECT_EQ(app::discrete_gpu_environment(source(true)), expected) << gpus.size();
  }
}

TEST_F(GpuEnvironment, WithoutSwitcherooMesaIsAskedAndNvidiaWhereItsDriverIsLoaded) {
  EXPECT_EQ(app::discrete_gpu_environment(source(false)),
            (EnvironmentVariables{{"DRI_PRIME", "1"}}));
  EXPECT_EQ(app::discrete_gpu_environment(source(true)),
            (EnvironmentVariables{{"DRI_PRIME", "1"},
                                  {"__NV_PRIME_RENDER_OFFLOAD", "1"},
                                  {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
                                  {"__VK_LAYER_NV_optimus", "NVIDIA_only"}}));
  // A bus that cannot be reached at all is the same as no switcheroo-control.
  auto unreachable = source(false);
  unreachable.bus_address = "unix:path=" + (dir.path() / "no-bus").string();
  EXPECT_EQ(app::discrete_gpu_environment(unreachable), (EnvironmentVariables{{"DRI_PRIME", "1"}}));
}

class GpuPreference : public GpuEnvironment {
 protected:
  void SetUp() override {
    GpuEnvironment::SetUp();
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    // A value inherited from the shell would count as the user's own and be left alone, which
    // would hide what start-up sets.
    unsetenv("DRI_PRIME");
  }
  // The environment belongs to the process, so a value left here would reach the tests that run
  // after this one.
  void TearDown() override { unsetenv("DRI_PRIME"); }

  std::string settings_text() const { return read_file(*app::gpu_settings_path()); }
  static std::optional<std::string> dri_prime() {
    // Copied at once, since a later setenv or unsetenv may invalidate the pointer; an unset
    // variable stays distinct from an empty one.
    const char* value = getenv("DRI_PRIME");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
};

TEST_F(GpuPreference, StartUpSetsTheVariablesWhileOnAndLeavesTheUsersValue) {
  struct Case {
    const char* name;
    std::optional<bool> acik;
    const char* before;  // DRI_PRIME before start-up, nullptr: unset
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"never chosen", std::nullopt, nullptr, "1"},
      {"on", true, nullptr, "1"},
      {"off", false, nullptr, std::nullopt},
      {"the user's value while on", true, "0", "0"},
      {"the user's value while off", false, "1", "1"},
  };
  for (const Case& c : cases) {
    // Set or cleared in every round, since the round before may have left a value of its own.
    if (c.before) {
      setenv("DRI_PRIME", c.before, 1);
    } else {
      unsetenv("DRI_PRIME");
    }
    app::save_gpu_settings(app::Ayar{c.acik, {}});
    // No service is on the bus, so the fall-back offers DRI_PRIME=1. With "0" set beforehand the
    // result stays "0", and with the choice off an unset variable stays unset.
    app::apply_gpu_preference(source());
    EXPECT_EQ(dri_prime(), c.after) << c.name;
  }
}

TEST_F(GpuPreference, TheSettingFileIsTheOnePlaceOfTheChoice) {
  // An earlier build's per-executable values: the list and the file that held them go.
  const fs::path earlier = dir.path() / "config" / "com.quillmarrow.game" / "registry" /
                           "Software%5CMicrosoft%5CDirectX%5CUserGpuPreferences.json";
  fs::create_directories(earlier.parent_path());
  std::ofstream(earlier) << R"({"/usr/lib/WebKitWebProcess":"GpuPreference=2;"})";
  app::save_gpu_settings(app::Ayar{std::nullopt, {"/usr/lib/WebKitWebProcess"}});

  app::apply_gpu_preference(source());
  // Start-up empties the list but keeps acik null: the default is not written down as if the user
  // had chosen it.
  EXPECT_EQ(settings_text(), R"({"acik":null,"yazilan":[]})");
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "com.quillmarrow.game"));
  EXPECT_TRUE(app::gpu_tercihi());

  // The command stores the choice for the next start and changes no environment now.
  unsetenv("DRI_PRIME");
  app::gpu_tercihi_ayarla(false);
  EXPECT_EQ(settings_text(), R"({"acik":false,"yazilan":[]})");
  EXPECT_FALSE(app::gpu_tercihi());
  EXPECT_EQ(dri_prime(), std::nullopt);
  app::apply_gpu_preference(source());
  EXPECT_EQ(dri_prime(), std::nullopt);
  app::gpu_tercihi_ayarla(true);
  EXPECT_EQ(dri_prime(), std::nullopt);
  app::apply_gpu_preference(source());
  EXPECT_EQ(dri_prime(), "1");
}

TEST_F(GpuPreference, TheVariablesAreWithheldFromProgramsStartedForTheUser) {
  qm_test::FakeSwitcheroo service(bus, {integrated, amd});
  ASSERT_EQ(service.problem(), "");
  // A variable that start-up did not set, to show that the child's environment is filtered and not
  // simply empty.
  setenv("QM_TEST_USERS_OWN", "kept", 1);
  app::apply_gpu_preference(source());
  EXPECT_EQ(dri_prime(), "pci-0000_03_00_0");
  base::ChildEnvironment child;
  const auto& entries = child.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "QM_TEST_USERS_OWN=kept"), 1);
  // This process still holds DRI_PRIME, as checked above, while the child's list must lack it.
  for (const auto& entry : entries) EXPECT_FALSE(entry.starts_with("DRI_PRIME=")) << entry;
}

}  // namespace
