/*
 * Reveals an item through a chain of asynchronous D-Bus steps. reveal_item_in_dir checks the path
 * and asks for the session bus, on_bus sends the call to the file manager, and on_shown reads its
 * reply. A failure in either callback leads to fall_back, which opens the folder. One
 * PendingReveal travels along the chain, and each path through it answers the responder once.
 */
#include "webshell/plugins/reveal_item.h"

#include <gio/gio.h>

#include <filesystem>

#include "webshell/plugins/opener.h"

namespace webshell {

namespace {

// Takes over `error`: the text is copied before the error is freed, so the caller must not use its
// pointer afterwards. A null error gives the fallback.
std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

base::Result<void> open_with_default(const std::string& uri) { return launch_for_user(uri); }

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Owned by one step at a time: it crosses GLib as a raw pointer, and each callback puts it back
// into a unique_ptr first. It holds copies because reveal_item_in_dir returns before the answer is
// known.
struct PendingReveal {
  Responder responder;
  std::string item_uri;
  std::string folder_uri;
  RevealOptions options;
};

// The file manager did not take it: the folder opens instead.
void fall_back(std::unique_ptr<PendingReveal> pending, const std::string& why) {
  auto opened = pending->options.open_folder ? pending->options.open_folder(pending->folder_uri)
                                             : open_with_default(pending->folder_uri);
  if (opened) {
    pending->responder.resolve(nullptr);
  } else {
    // Reached only when both ways failed, so the text carries both reasons.
    pending->responder.reject("cannot reveal the item: " + why + "; " + opened.error());
  }
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A null reply covers a missing file manager, an error it returned and the timeout alike.
  if (!reply) return fall_back(std::move(pending), take_message(error, "no file manager"));
  g_variant_unref(reply);
  pending->responder.resolve(nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) return fall_back(std::move(pending), take_message(error, "no session bus"));
  // The array borrows the text from `pending` and must end with null. release() gives up ownership
  // without destroying the struct, so the pointer stays valid while the call is built.
  const gchar* uris[] = {pending->item_uri.c_str(), nullptr};
  const std::string name = pending->options.file_manager;
  // ShowItems(as uris, s startup_id)
  g_dbus_connection_call(bus, name.c_str(), "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kRevealTimeoutMs, nullptr, on_shown, pending.release());
  // Drops the reference g_bus_get_finish returned; the call under way holds its own.
  g_object_unref(bus);
}

}  // namespace

base::Result<AbsolutePath> absolute_path(const Request& request, std::string_view key,
                                         std::string text) {
  // g_filename_to_uri fails on a relative path, so such a path is refused while the arguments are
  // read.
  if (!std::filesystem::path(text).is_absolute()) {
    return base::err(invalid_args(key, request.name, "expected an absolute path"));
  }
  return AbsolutePath{std::move(text)};
}

void reveal_item_in_dir(const Responder& responder, const AbsolutePath& path,
                        const RevealOptions& options) {
  const std::filesystem::path item(path.text);
  std::error_code error;
  // With the error code this does not throw. A plainly missing item leaves the code clear, hence
  // the second text; other failures, such as a denied lookup, give the system's message.
  if (!std::filesystem::exists(item, error)) {
    return responder.reject("cannot reveal " + path.text + ": " +
                            (error ? error.message() : "no such file or folder"));
  }
  const auto normal = item.lexically_normal();
  // A trailing slash leaves an empty last part, so one parent_path only removes the slash: "/a/b/"
  // gives "/a/b", then "/a", the same folder as for "/a/b".
  auto folder = normal.has_filename() ? normal.parent_path() : normal.parent_path().parent_path();
  if (folder.empty()) folder = "/";
  auto* pending = new PendingReveal{responder, file_uri(normal), file_uri(folder), options};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

}  // namespace webshell
