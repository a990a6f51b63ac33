// Native objects that pages hold by number: images, menus and their items, tray icons. A page
// gets a resource id (rid) when it creates one and names it in later calls; "close" drops the
// table's reference. Main thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webshell/bridge/arguments.h"
#include "webshell/bridge/request.h"

namespace webshell {

// A kind of resource names itself in the errors of a command given another kind:
//   static constexpr std::string_view what = "an image";  // "resource id 5 is not an image"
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

// A resource id as the pages give it: a whole number 1 .. 2^32-1.
struct ResourceId {
  std::uint32_t value = 0;
};
template <>
struct ArgKind<ResourceId> {
  static base::Result<ResourceId> read(const Request& request, std::string_view key,
                                       const nlohmann::json& value);
};

// The resource an argument names, of the kind T (any kind for Resource itself).
base::Result<std::shared_ptr<Resource>> resource_from(const Request& request, std::string_view key,
                                                      const nlohmann::json& value);
template <class T>
requires std::derived_from<T, Resource>
struct ArgKind<std::shared_ptr<T>> {
  static base::Result<std::shared_ptr<T>> read(const Request& request, std::string_view key,
                                               const nlohmann::json& value) {
    auto any = resource_from(request, key, value);
    if constexpr (std::same_as<T, Resource>) {
      return any;
    } else {
      if (!any) return std::move(any).take_error();
      auto typed = std::dynamic_pointer_cast<T>(*any);
      if (!typed) {
        return base::err("resource id " + std::to_string((*any)->rid) + " is not " +
                         std::string(T::what));
      }
      return typed;
    }
  }
};

}  // namespace webshell
