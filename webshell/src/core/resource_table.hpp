#pragma once
// Per-web-view tables of native objects that page scripts hold by number (stored updates,
// downloaded packages). Thread-safe: the update client's tasks add and take from worker threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "webshell/result.hpp"

namespace webshell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> resource);

  template <class T>
  Result<std::shared_ptr<T>> get(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it != items_.end()) {
      if (auto typed = std::dynamic_pointer_cast<T>(it->second)) return typed;
    }
    return invalid(rid);
  }

  // Removes and returns the resource, which must be of type T.
  template <class T>
  Result<std::shared_ptr<T>> take(uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it != items_.end()) {
      if (auto typed = std::dynamic_pointer_cast<T>(it->second)) {
        items_.erase(it);
        return typed;
      }
    }
    return invalid(rid);
  }

  [[nodiscard]] Status close(uint32_t rid);
  size_t size() const;

  static Error invalid(uint32_t rid) { return Error("The resource id " + std::to_string(rid) + " is invalid."); }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Resource>> items_;
  uint32_t next_ = 1;
};

}  // namespace webshell
