#include "core/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/c_handle.h"
#include "core/io_error.h"

namespace core {
namespace {

// What a store was made from; a store is reused only for the same inputs.
struct StoreKey {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::string extra_pem;
  friend bool operator==(const StoreKey&, const StoreKey&) = default;
};

std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Adds every certificate of the PEM text; answers how many.
base::Result<int> add_pem(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return base::err("extra roots: " + openssl_text());
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos == nullptr) return base::err("extra roots: " + openssl_text());
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  ERR_clear_error();  // a certificate already in the store is not a failure
  return added;
}

}  // namespace

base::Result<TrustStore> trust_store(const std::filesystem::path& system_file,
                                     const std::string& extra_pem) {
  struct stat info {};
  if (::stat(system_file.c_str(), &info) != 0) {
    return base::err(system_file.string() + ": " + io_error_text(errno));
  }
  StoreKey key{
      system_file.string(), static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      extra_pem};

  static std::mutex mutex;
  static StoreKey kept_key;
  static TrustStore kept;
  std::lock_guard lock(mutex);
  if (kept && kept_key == key) return kept;

  TrustStore store(X509_STORE_new(), base::FreeWith<X509_STORE_free>{});
  if (!store) return base::err("X509_STORE_new: " + openssl_text());
  if (X509_STORE_load_file(store.get(), system_file.c_str()) != 1) {
    const std::string cause = openssl_text();
    return base::err(system_file.string() + ": " + cause);
  }
  if (!extra_pem.empty()) {
    auto added = add_pem(store.get(), extra_pem);
    if (!added) return std::move(added).take_error();
  }
  // As libcurl does for the stores it builds itself: a certificate of the bundle is a trust
  // anchor even when it is not self-signed.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  kept_key = std::move(key);
  kept = store;
  return store;
}

}  // namespace core
