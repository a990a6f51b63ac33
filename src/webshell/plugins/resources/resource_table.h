// Native objects that pages hold by number: images, menus and their items, tray icons. A page
// gets a resource id (rid) when it creates one and names it in later calls; "close" drops the
// table's reference. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webshell/bridge/request.h"

namespace webshell {

struct Resource {
  virtual ~Resource() = default;
  std::uint32_t rid = 0;  // set when the table takes it; never reused within a run
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  // False when there was no such resource.
  bool remove(std::uint32_t rid);

 private:
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
  std::uint32_t next_ = 1;
};

// The table of the application a request comes from.
ResourceTable& resources_of(const Request& request);

// "resource id N is invalid": no resource has that number (never had, or it was closed).
std::string invalid_rid_text(std::uint32_t rid);

// The resource named by the request's `key` as a T; `what` names T in the error text
// ("resource id 5 is not an image").
template <class T>
base::Result<std::shared_ptr<T>> take_resource(const Request& request, std::string_view what,
                                               std::string_view key = "rid");
base::Result<std::shared_ptr<Resource>> take_any_resource(const Request& request,
                                                          std::string_view key);

template <class T>
base::Result<std::shared_ptr<T>> take_resource(const Request& request, std::string_view what,
                                               std::string_view key) {
  auto any = take_any_resource(request, key);
  if (!any) return std::move(any).take_error();
  auto typed = std::dynamic_pointer_cast<T>(*any);
  if (!typed) {
    return base::err("resource id " + std::to_string((*any)->rid) + " is not " + std::string(what));
  }
  return typed;
}

}  // namespace webshell
