// Which environment puts a process on the discrete GPU, asked the way Linux desktops ask it.
//
// switcheroo-control ("net.hadess.SwitcherooControl" on the system bus), where it runs, knows
// the machine's GPUs and names, for each, the variables that select it; its answer is taken as
// it is, including "no second GPU". Where it does not run: DRI_PRIME=1, which asks Mesa for the
// GPU that is not the default one, and, while the NVIDIA driver is loaded, its render-offload
// variables, which ask the NVIDIA GL and Vulkan libraries for the NVIDIA GPU.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

struct GpuEnvironmentSource {
  // The bus switcheroo-control is asked on: a D-Bus address, or empty for the system bus.
  std::string bus_address;
  // Bounds the whole question: start-up waits for it.
  std::chrono::milliseconds timeout{1000};
  // Present while the NVIDIA kernel driver is loaded.
  std::filesystem::path nvidia_driver = "/proc/driver/nvidia/version";
};

// What switcheroo-control answers for one GPU.
struct SwitcherooGpu {
  std::string name;
  EnvironmentVariables environment;
  bool is_default = false;
  bool discrete = false;  // told by newer versions only
};

// The GPU to run on: the first discrete one that is not the default, else the first that is
// not the default; none when every GPU listed is the default one (a single GPU).
const SwitcherooGpu* pick_discrete_gpu(const std::vector<SwitcherooGpu>& gpus);

// The GPUs switcheroo-control lists; none when it cannot be asked or does not answer in time.
std::optional<std::vector<SwitcherooGpu>> ask_switcheroo(const GpuEnvironmentSource& source);

// The variables for the discrete GPU: switcheroo-control's when it answers (empty for a single
// GPU), the fall-back described above otherwise.
EnvironmentVariables discrete_gpu_environment(const GpuEnvironmentSource& source = {});

}  // namespace app
