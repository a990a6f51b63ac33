/*
 * Captures the visible part of a web view and hands it on as PNG bytes held in memory.
 * snapshot_png starts the asynchronous capture with a heap copy of the caller's callback;
 * on_snapshot takes that copy back, encodes the surface through cairo and reports either the bytes
 * or an error.
 */
#include "webshell/snapshot.h"

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace webshell {

namespace {

using Done = std::function<void(PngResult)>;

// cairo calls this repeatedly with successive pieces of the PNG, so each one is appended to the
// vector behind closure.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

PngResult encode_png(cairo_surface_t* surface) {
  std::vector<std::uint8_t> png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
  if (status != CAIRO_STATUS_SUCCESS) return base::err(cairo_status_to_string(status));
  return png;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership first, so the closure is freed on both the failure and the success path, after
  // it has run.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    // The message belongs to the GError, so the result is built before the error is freed.
    PngResult failed = base::err(error ? error->message : "no picture");
    if (error) g_error_free(error);
    (*done)(std::move(failed));
    return;
  }
  PngResult png = encode_png(surface);
  cairo_surface_destroy(surface);
  (*done)(std::move(png));
}

}  // namespace

void snapshot_png(WebKitWebView* view, std::function<void(PngResult)> done) {
  // WebKit always completes the task, with an error when the view goes away first, so the
  // callback owns the closure and frees it.
  auto* data = new Done(std::move(done));
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, data);
}

}  // namespace webshell
