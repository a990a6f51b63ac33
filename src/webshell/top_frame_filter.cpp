/*
 * Compiles a fixed blocking rule into a WebKit content filter and makes the asynchronous save look
 * like a blocking call. make_top_frame_filter starts the save, then runs a nested main loop that
 * either on_saved or a timer ends. The two sides share a heap-allocated Compile, whose done and
 * abandoned flags settle who frees it.
 */
#include "webshell/top_frame_filter.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <system_error>

namespace webshell {

// The header's extern declaration gives this constant external linkage; the two raw strings join
// into one JSON text.
const char* const kTopFrameRules =
    R"([{"trigger":{"url-filter":"^https?:","resource-type":["document"],)"
    R"("load-context":["top-frame"]},"action":{"type":"block"}}])";

namespace {

// One compilation. Freed by the caller once it is done, or by its callback when the caller
// stopped waiting before.
struct Compile {
  GMainLoop* loop = nullptr;
  guint timer = 0;
  WebKitUserContentFilter* filter = nullptr;
  std::string failure;
  bool done = false;
  bool abandoned = false;
};

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  auto* compile = static_cast<Compile*>(data);
  GError* failure = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &failure);
  // The caller has returned and its loop is released, so only the result is cleaned up here; loop
  // must not be touched.
  if (compile->abandoned) {
    if (filter) webkit_user_content_filter_unref(filter);
    g_clear_error(&failure);
    delete compile;
    return;
  }
  compile->filter = filter;
  if (!filter) compile->failure = failure ? failure->message : "no filter";
  g_clear_error(&failure);
  compile->done = true;
  g_main_loop_quit(compile->loop);
}

}  // namespace

base::Result<WebKitUserContentFilter*> make_top_frame_filter(const std::filesystem::path& store_dir,
                                                             std::chrono::milliseconds limit) {
  std::error_code error;
  std::filesystem::create_directories(store_dir, error);
  if (error) return base::err("cannot create " + store_dir.string() + ": " + error.message());
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  // The bytes are not copied, which is fine because the rule text lives as long as the program.
  GBytes* rules = g_bytes_new_static(kTopFrameRules, std::strlen(kTopFrameRules));
  // On the heap, since a save that outlasts the time limit still calls back with this pointer
  // after the function has returned.
  auto* compile = new Compile;
  compile->loop = g_main_loop_new(nullptr, FALSE);
  webkit_user_content_filter_store_save(store, "top-frame-documents", rules, nullptr, on_saved,
                                        compile);
  g_bytes_unref(rules);
  compile->timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) {
        auto* c = static_cast<Compile*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the caller
        // from removing it a second time.
        c->timer = 0;
        g_main_loop_quit(c->loop);
        return G_SOURCE_REMOVE;
      },
      compile);
  g_main_loop_run(compile->loop);
  if (compile->timer != 0) g_source_remove(compile->timer);
  g_main_loop_unref(compile->loop);
  g_object_unref(store);
  // Tests done rather than which side ended the loop, so a save that finished just as the timer
  // fired still counts.
  if (!compile->done) {
    // From here on_saved owns compile and deletes it, so nothing below may use it on this path.
    compile->abandoned = true;
    return base::err("the content filter was not compiled within " +
                     std::to_string(limit.count() / 1000) + " s");
  }
  // The filter reference passes to the caller; both results are taken out before compile is
  // deleted.
  WebKitUserContentFilter* filter = compile->filter;
  std::string failure = std::move(compile->failure);
  delete compile;
  if (!filter) return base::err("the content filter was not compiled: " + failure);
  return filter;
}

}  // namespace webshell
