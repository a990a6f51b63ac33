// A stand-in for switcheroo-control on a private bus: "net.hadess.SwitcherooControl" with the
// read-only property "GPUs", a list of the GPUs given.
#pragma once

#include <gio/gio.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "private_bus.h"

namespace qm_test {

struct FakeGpu {
  std::string name;
  std::vector<std::string> environment;  // names and values, alternating
  bool is_default = false;
  bool discrete = false;
};

// Its calls are answered on a thread of its own, which runs the stand-in's main context: the
// test's thread is the one that waits for the answers.
class FakeSwitcheroo {
 public:
  // Serves `gpus` on `bus` until destroyed; `problem()` tells why it could not.
  FakeSwitcheroo(const PrivateBus& bus, std::vector<FakeGpu> gpus) : gpus_(std::move(gpus)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &bus, &ready] {
      g_main_context_push_thread_default(context_);
      serve(bus);
      ready.set_value();
      if (registration_) g_main_loop_run(loop_);
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~FakeSwitcheroo() {
    // Quit from inside the loop: a quit before the loop runs would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FakeSwitcheroo(const FakeSwitcheroo&) = delete;
  FakeSwitcheroo& operator=(const FakeSwitcheroo&) = delete;

  const std::string& problem() const { return problem_; }

 private:
  void serve(const PrivateBus& bus) {
    connection_ = bus.connect_owning("net.hadess.SwitcherooControl", problem_);
    if (!connection_) return;
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='net.hadess.SwitcherooControl'>"
        "<property name='HasDualGpu' type='b' access='read'/>"
        "<property name='GPUs' type='aa{sv}' access='read'/>"
        "</interface></node>",
        &error);
    static const GDBusInterfaceVTable vtable = {
        nullptr, &FakeSwitcheroo::get_property, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/net/hadess/SwitcherooControl",
                                          node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) {
      problem_ = error->message;
      g_error_free(error);
    }
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeSwitcheroo*>(data);
    if (std::string(property) == "HasDualGpu") return g_variant_new_boolean(self->gpus_.size() > 1);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aa{sv}"));
    for (const auto& gpu : self->gpus_) {
      GVariantBuilder dict;
      g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&dict, "{sv}", "Name", g_variant_new_string(gpu.name.c_str()));
      std::vector<const char*> texts;
      for (const auto& text : gpu.environment) texts.push_back(text.c_str());
      g_variant_builder_add(&dict, "{sv}", "Environment",
                            g_variant_new_strv(texts.data(), static_cast<gssize>(texts.size())));
      g_variant_builder_add(&dict, "{sv}", "Default", g_variant_new_boolean(gpu.is_default));
      g_variant_builder_add(&dict, "{sv}", "Discrete", g_variant_new_boolean(gpu.discrete));
      g_variant_builder_add_value(&list, g_variant_builder_end(&dict));
    }
    return g_variant_builder_end(&list);
  }

  std::vector<FakeGpu> gpus_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* connection_ = nullptr;  // used on the stand-in's thread only
  guint registration_ = 0;
  std::string problem_;
  std::thread thread_;
};

}  // namespace qm_test
