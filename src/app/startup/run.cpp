#include "app/startup/run.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/gpu_preference.h"
#include "app/desktop/invite_link.h"
#include "app/manifest/access_tables.h"
#include "app/manifest/app_manifest.h"
#include "app/manifest/empty_asset_set.h"
#include "app/manifest/kabuk_assets.h"
#include "app/manifest/manifest_thread.h"
#include "app/startup/dispatch_command.h"
#include "app/startup/fatal.h"
#include "app/startup/oyun_varliklari.h"
#include "app/startup/setup_app.h"
#include "app/startup/tidy_install.h"
#include "webshell/instance/single_instance.h"
#include "webshell/plugins/deep_link.h"
#include "webshell/plugins/notification.h"
#include "webshell/plugins/opener.h"

namespace app {

namespace {

// Stateless handler objects handed to the framework.
struct CommandDispatcher {
  bool operator()(webshell::Request& request) const { return dispatch_command(request); }
};

struct SecondInstanceCallback {
  void operator()(webshell::AppHandle app, const std::vector<std::string>& arguments,
                  const std::string& working_folder) const {
    on_second_instance(app, arguments, working_folder);
  }
};

struct SetupHook {
  base::Result<void> operator()(webshell::AppHandle app) const { return setup_app(std::move(app)); }
};

}  // namespace

Startup configure_application() {
  apply_gpu_preference();

  AppManifest manifest =
      build_manifest_on_thread([] { return manifest_thread_main(kabuk_assets()); });

  // From here on the embedded set is reached only through OyunVarliklari.
  auto embedded = std::exchange(manifest.config.assets, std::make_unique<EmptyAssetSet>());
  manifest.config.assets = std::make_unique<OyunVarliklari>(std::move(embedded));

  Startup startup{webshell::Builder(), std::move(manifest.config)};
  // Plugins in their fixed order: single instance, URL opener, notifications, deep links. The
  // framework's own areas (app, event, window, webview, path, image, resources, menu, tray) come
  // built in before them.
  // The self-update facility that would come last has no page-facing part here: the access
  // tables refuse every "plugin:updater|..." call, and "kabuk_denetle"/"kabuk_guncelle" reach it
  // directly with the settings of the manifest's "updater" entry.
  startup.builder.plugin(webshell::make_single_instance_plugin(SecondInstanceCallback{}));
  webshell::OpenerOptions opener;
  opener.url_patterns = opener_url_patterns(resolved_command_table());
  startup.builder.plugin(webshell::make_opener_plugin(std::move(opener)));
  startup.builder.plugin(webshell::make_notification_plugin());
  // Every desktop entry the program writes carries its mark, as the installer's does.
  webshell::DeepLinkOptions deep_link;
  deep_link.entry_keys = {{std::string(own_entry_key), std::string(app_identifier)}};
  startup.builder.plugin(webshell::make_deep_link_plugin(std::move(deep_link)));
  // Every "plugin:" call of a page passes the manifest's command table first.
  startup.builder.access_check(make_access_check());
  startup.builder.invoke_handler(CommandDispatcher{});
  startup.builder.setup(SetupHook{});
  return startup;
}

void run() {
  auto startup = configure_application();
  auto result = startup.builder.run(std::move(startup.config));
  if (!result) fatal("error while running the application: " + result.error());
}

}  // namespace app
