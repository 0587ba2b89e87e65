// The job table's operations; the caller holds the job mutex.
#include "rendererjobtable.h"

#include <utility>

namespace Quorvel {

Ref<RendererJob> RendererJobTable::find(const RendererJobKey& key) const {
  auto it = jobs_.find(key);
  return it == jobs_.end() ? Ref<RendererJob>() : it->second;
}

Ref<RendererJob> RendererJobTable::put(const RendererJobKey& key, const Ref<RendererJob>& job) {
  // A key not yet in the table gets an empty slot here, so `previous` comes back null.
  Ref<RendererJob>& slot = jobs_[key];
  // Moved out first, so that the assignment below cannot drop the last reference to the old job
  // under the mutex.
  Ref<RendererJob> previous = std::move(slot);
  slot = job;
  return previous;
}

Ref<RendererJob> RendererJobTable::removeIfSame(const RendererJobKey& key,
                                                const RendererJob* job) {
  auto it = jobs_.find(key);
  // An equal key is not enough: after put() replaced job A with B, a late removal for A must leave
  // B.
  if (it == jobs_.end() || it->second.get() != job) return Ref<RendererJob>();
  Ref<RendererJob> removed = std::move(it->second);
  jobs_.erase(it);
  return removed;
}

std::vector<Ref<RendererJob>> RendererJobTable::removeIf(
    const std::function<bool(const RendererJob&)>& expired) {
  std::vector<Ref<RendererJob>> removed;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (expired(*it->second)) {
      removed.push_back(std::move(it->second));
      // erase() returns the next position; the erased iterator may not be advanced.
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<Ref<RendererJob>> RendererJobTable::takeAll() {
  std::vector<Ref<RendererJob>> all;
  // Reserving first makes an allocation failure throw before any job has left the table.
  all.reserve(jobs_.size());
  for (auto& entry : jobs_) all.push_back(std::move(entry.second));
  jobs_.clear();
  return all;
}

}  // namespace Quorvel
