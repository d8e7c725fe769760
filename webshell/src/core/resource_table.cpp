#include "core/resource_table.hpp"

namespace webshell {

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Ids are never reused within a web view: a stale id must not name a newer object.
  uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

Status ResourceTable::close(uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (items_.erase(rid) == 0) return invalid(rid);
  return ok();
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace webshell
