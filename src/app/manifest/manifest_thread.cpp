/*
 * Runs the manifest job on its own pthread and turns every failure into the end of the process.
 * The caller's stack holds one shared struct: the entry function leaves a manifest or a failure
 * text in it, and the caller reads it after joining. Because the join orders those accesses, no
 * lock is needed.
 */
#include "app/manifest/manifest_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/startup/fatal.h"

namespace app {

namespace {

// At most 15 characters: the kernel's limit for thread names.
constexpr const char* manifest_thread_name = "manifest-create";

struct ManifestJob {
  std::function<base::Result<AppManifest>()> job;
  std::optional<AppManifest> manifest;  // set only when the job succeeded
  std::string failure;                  // why not, when known
};

void* manifest_thread_entry(void* arg) {
  auto* work = static_cast<ManifestJob*>(arg);
  pthread_setname_np(pthread_self(), manifest_thread_name);
  // An exception leaving a thread's entry function would terminate the process, so each one
  // becomes a failure text here.
  try {
    auto result = work->job();
    if (result) {
      work->manifest.emplace(std::move(result).value());
    } else {
      work->failure = result.error();
    }
  } catch (const std::exception& e) {
    work->failure = e.what();
  } catch (...) {
    work->failure = "unknown exception";
  }
  return nullptr;
}

// Destroys the attributes on scope exit; copying is deleted because a copy would destroy them a
// second time.
struct ThreadAttr {
  pthread_attr_t attr;
  ThreadAttr() { pthread_attr_init(&attr); }
  ~ThreadAttr() { pthread_attr_destroy(&attr); }
  ThreadAttr(const ThreadAttr&) = delete;
  ThreadAttr& operator=(const ThreadAttr&) = delete;
};

[[noreturn]] void thread_failed(int error) {
  fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) +
        " (os error " + std::to_string(error) + ")");
}

}  // namespace

AppManifest build_manifest_on_thread(std::function<base::Result<AppManifest>()> job,
                                     std::size_t stack_bytes) {
  ManifestJob work{std::move(job), std::nullopt, {}};
  ThreadAttr attr;
  // The pthread calls return their error number instead of setting errno, so rc is what gets
  // reported.
  if (int rc = pthread_attr_setstacksize(&attr.attr, stack_bytes); rc != 0) thread_failed(rc);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr.attr, manifest_thread_entry, &work); rc != 0) {
    thread_failed(rc);
  }
  // The thread holds a pointer to `work`, so it must end before `work` is read or leaves scope.
  pthread_join(thread, nullptr);
  if (!work.manifest) {
    if (!work.failure.empty()) std::fprintf(stderr, "%s\n", work.failure.c_str());
    fatal("the generated application manifest failed during its creation");
  }
  return std::move(*work.manifest);
}

}  // namespace app
