/*
 * Hands out numbers for shared native objects and turns the numbers in page arguments back into
 * objects. An argument is first checked as a number, then looked up in the application's table,
 * and each step has its own error text.
 */
#include "webshell/plugins/resources/resource_table.h"

#include <limits>

#include "webshell/app_state.h"

namespace webshell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  const std::uint32_t rid = next_++;
  // The resource must not be null, and it is stamped before the move below empties the pointer.
  resource->rid = rid;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  const auto found = items_.find(rid);
  // The caller gets a shared reference, so the object outlives a later remove() while that
  // reference is held.
  return found == items_.end() ? nullptr : found->second;
}

bool ResourceTable::remove(std::uint32_t rid) { return items_.erase(rid) > 0; }

ResourceTable& resources_of(const Request& request) { return request.app.state()->resources; }

std::string invalid_rid_text(std::uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

base::Result<ResourceId> ArgKind<ResourceId>::read(const Request& request, std::string_view key,
                                                   const nlohmann::json& value) {
  // Negative numbers and fractions are not unsigned and fail here. The range is checked on 64 bits
  // before the cast, so 4294967296 is refused instead of becoming 0.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
      value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return ResourceId{static_cast<std::uint32_t>(value.get<std::uint64_t>())};
  }
  return invalid_type(request, key, value, "a resource id (u32)");
}

base::Result<std::shared_ptr<Resource>> resource_from(const Request& request, std::string_view key,
                                                      const nlohmann::json& value) {
  auto rid = ArgKind<ResourceId>::read(request, key, value);
  if (!rid) return std::move(rid).take_error();
  auto resource = resources_of(request).get(rid->value);
  if (!resource) return base::err(invalid_rid_text(rid->value));
  return resource;
}

}  // namespace webshell
