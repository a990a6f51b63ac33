#include "webshell/plugins/resources/resource_table.h"

#include "webshell/app_state.h"
#include "webshell/plugins/args.h"

namespace webshell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  const std::uint32_t rid = next_++;
  resource->rid = rid;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  const auto found = items_.find(rid);
  return found == items_.end() ? nullptr : found->second;
}

bool ResourceTable::remove(std::uint32_t rid) { return items_.erase(rid) > 0; }

ResourceTable& resources_of(const Request& request) { return request.app.state()->resources; }

std::string invalid_rid_text(std::uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

base::Result<std::shared_ptr<Resource>> take_any_resource(const Request& request,
                                                          std::string_view key) {
  auto rid = take_rid(request, key);
  if (!rid) return std::move(rid).take_error();
  auto resource = resources_of(request).get(*rid);
  if (!resource) return base::err(invalid_rid_text(*rid));
  return resource;
}

}  // namespace webshell
