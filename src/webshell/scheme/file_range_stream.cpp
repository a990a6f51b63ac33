#include "webshell/scheme/file_range_stream.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace webshell {

namespace {

struct FileRangeStream {
  GInputStream parent;
  // GLib allocates the instance and runs no constructor: init builds it in place and finalize
  // destroys it.
  base::UniqueFd fd;
  guint64 next;  // offset of the next byte to read
  guint64 end;   // one past the last byte
};

struct FileRangeStreamClass {
  GInputStreamClass parent_class;
};

GType file_range_stream_get_type();

G_DEFINE_TYPE(FileRangeStream, file_range_stream, G_TYPE_INPUT_STREAM)

FileRangeStream* self_of(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, file_range_stream_get_type(), FileRangeStream);
}

gssize read_part(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
  auto* self = self_of(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  const guint64 left = self->end - self->next;
  if (count > left) count = static_cast<gsize>(left);
  if (count == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(self->fd.get(), buffer, count, static_cast<off_t>(self->next));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
      return -1;
    }
    // A file cut short since it was opened ends the body early; the loader sees it short.
    if (n == 0) self->end = self->next;
    self->next += static_cast<guint64>(n);
    return n;
  }
}

gboolean close_part(GInputStream* stream, GCancellable*, GError**) {
  self_of(stream)->fd.reset();
  return TRUE;
}

void finalize_part(GObject* object) {
  auto* self = reinterpret_cast<FileRangeStream*>(object);
  self->fd.~UniqueFd();
  G_OBJECT_CLASS(file_range_stream_parent_class)->finalize(object);
}

void file_range_stream_class_init(FileRangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize_part;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_part;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_part;
}

void file_range_stream_init(FileRangeStream* self) {
  new (&self->fd) base::UniqueFd();
  self->next = 0;
  self->end = 0;
}

}  // namespace

GInputStream* file_range_stream_new(base::UniqueFd fd, std::uint64_t first, std::uint64_t length) {
  auto* self = static_cast<FileRangeStream*>(g_object_new(file_range_stream_get_type(), nullptr));
  self->fd = std::move(fd);
  self->next = first;
  self->end = first + length;
  return G_INPUT_STREAM(self);
}

}  // namespace webshell
