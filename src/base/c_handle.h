// Owning pointers to the objects of the C libraries (GLib, libsecret, libzip, libcurl, OpenSSL,
// brotli): a std::unique_ptr whose deleter is the library's own release function, named once
// where the type is named, instead of a deleter struct per file.
//   using Archive = base::CHandle<zip_t, zip_discard>;
//   base::CHandle<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(...));
// For a shared owner: std::shared_ptr<T>(object, base::FreeWith<release>{}).
// The release function runs once, and never on null.
#pragma once

#include <memory>

namespace base {

template <auto Release>
struct FreeWith {
  template <class T>
  void operator()(T* object) const noexcept {
    Release(object);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, FreeWith<Release>>;

}  // namespace base
