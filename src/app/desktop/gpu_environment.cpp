/*
 * Finds the environment variables that direct rendering to a GPU other than the default one.
 * discrete_gpu_environment gets the GPU list over D-Bus from ask_switcheroo and chooses with
 * pick_discrete_gpu; fixed variables are used only when no usable list came back. An empty
 * optional and an empty list thus differ: the first leads to the fallback, the second to no
 * variables. The D-Bus calls block, and a helper thread cancels them through a shared GCancellable
 * when the time is up.
 */
#include "app/desktop/gpu_environment.h"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/c_handle.h"

namespace app {

namespace {

constexpr const char* switcheroo_name = "net.hadess.SwitcherooControl";
constexpr const char* switcheroo_path = "/net/hadess/SwitcherooControl";

using VariantPtr = base::CHandle<GVariant, g_variant_unref>;

// Returns a reference the caller must release, or null on failure; the error's details are
// dropped. An empty bus_address selects the system bus.
GDBusConnection* connect(const GpuEnvironmentSource& source, GCancellable* cancel) {
  GError* error = nullptr;
  GDBusConnection* connection =
      source.bus_address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, cancel, &error)
          : g_dbus_connection_new_for_address_sync(
                source.bus_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancel, &error);
  g_clear_error(&error);
  return connection;
}

// One GPU's dictionary; "Environment" is a flat list of names and values.
SwitcherooGpu read_gpu(GVariant* dictionary) {
  SwitcherooGpu gpu;
  GVariantDict dict;
  g_variant_dict_init(&dict, dictionary);
  const char* name = nullptr;
  // "&s" lends a pointer into the dictionary, so there is nothing to free. A key that is missing
  // or of another type leaves the field at its default.
  if (g_variant_dict_lookup(&dict, "Name", "&s", &name)) gpu.name = name;
  gboolean flag = FALSE;
  if (g_variant_dict_lookup(&dict, "Default", "b", &flag)) gpu.is_default = flag;
  if (g_variant_dict_lookup(&dict, "Discrete", "b", &flag)) gpu.discrete = flag;
  GVariant* environment = g_variant_dict_lookup_value(&dict, "Environment", G_VARIANT_TYPE("as"));
  if (environment) {
    gsize count = 0;
    const gchar** texts = g_variant_get_strv(environment, &count);
    // Takes the texts in pairs and ignores a last name without a value: five texts give two pairs.
    for (gsize i = 0; i + 1 < count; i += 2) gpu.environment.emplace_back(texts[i], texts[i + 1]);
    // Only the array is freed; its strings belong to `environment`, released next.
    g_free(texts);
    g_variant_unref(environment);
  }
  g_variant_dict_clear(&dict);
  return gpu;
}

}  // namespace

// The result points into `gpus`, so it is valid only while that vector is unchanged. A lone
// default GPU gives null, even if it is discrete.
const SwitcherooGpu* pick_discrete_gpu(const std::vector<SwitcherooGpu>& gpus) {
  for (const auto& gpu : gpus) {
    if (gpu.discrete && !gpu.is_default) return &gpu;
  }
  for (const auto& gpu : gpus) {
    if (!gpu.is_default) return &gpu;
  }
  return nullptr;
}

std::optional<std::vector<SwitcherooGpu>> ask_switcheroo(const GpuEnvironmentSource& source) {
  // One deadline for connecting and asking: a bus that hangs must not hold the start. No loop
  // runs yet, so a thread of its own cancels the question when the time is up.
  base::CHandle<GCancellable, g_object_unref> cancel(g_cancellable_new());
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::thread deadline([&] {
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, source.timeout, [&] { return done; }))
      g_cancellable_cancel(cancel.get());
  });
  // The work sits in a lambda so that its early returns still reach the join below; destroying a
  // thread that was not joined would end the process.
  auto gpus = [&]() -> std::optional<std::vector<SwitcherooGpu>> {
    base::CHandle<GDBusConnection, g_object_unref> bus(connect(source, cancel.get()));
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), switcheroo_name, switcheroo_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", switcheroo_name, "GPUs"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(source.timeout.count()), cancel.get(), &error));
    g_clear_error(&error);
    // A connection of its own is closed here; the shared system-bus one stays for the process.
    if (!source.bus_address.empty()) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    if (!reply) return std::nullopt;
    // The reply is a tuple holding one variant, so the list is unwrapped in two steps.
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    VariantPtr list(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(list.get(), G_VARIANT_TYPE("aa{sv}"))) return std::nullopt;
    std::vector<SwitcherooGpu> found;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
      VariantPtr dictionary(g_variant_get_child_value(list.get(), i));
      found.push_back(read_gpu(dictionary.get()));
    }
    return found;
  }();
  {
    // `done` is set under the lock, so the helper sees it even if the answer came before it began
    // to wait.
    std::lock_guard lock(mutex);
    done = true;
  }
  answered.notify_one();
  deadline.join();
  return gpus;
}

EnvironmentVariables discrete_gpu_environment(const GpuEnvironmentSource& source) {
  if (auto gpus = ask_switcheroo(source)) {
    const SwitcherooGpu* gpu = pick_discrete_gpu(*gpus);
    // The service answered, so having no other GPU means no variables, not the fallback.
    return gpu ? gpu->environment : EnvironmentVariables{};
  }
  EnvironmentVariables fallback{{"DRI_PRIME", "1"}};
  std::error_code ec;
  // With `ec` a path that cannot be examined counts as absent instead of throwing.
  if (std::filesystem::exists(source.nvidia_driver, ec)) {
    fallback.insert(fallback.end(), {{"__NV_PRIME_RENDER_OFFLOAD", "1"},
                                     {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
                                     {"__VK_LAYER_NV_optimus", "NVIDIA_only"}});
  }
  return fallback;
}

}  // namespace app
