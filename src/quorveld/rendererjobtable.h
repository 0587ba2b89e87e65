// The job table: the jobs in progress and the finished jobs not yet removed, keyed by
// input unique name, input unique tag and stamp.  Identical requests find each other
// here.
#ifndef QUORVELD_RENDERERJOBTABLE_H
#define QUORVELD_RENDERERJOBTABLE_H

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "quorvelref.h"
#include "rendererjob.h"

namespace Quorvel {

// Not locked itself: the caller holds the job mutex around every call.  Operations that
// let go of jobs hand the references back, so that the caller drops them after it has
// released the mutex (a job's destructor may do file and remote work).
class RendererJobTable {
 public:
  RendererJobTable() = default;
  RendererJobTable(const RendererJobTable&) = delete;
  RendererJobTable& operator=(const RendererJobTable&) = delete;

  // The job under `key` (a new reference), or null.
  Ref<RendererJob> find(const RendererJobKey& key) const;
  // Enters `job` under `key`; returns the job it replaced there, or null.
  Ref<RendererJob> put(const RendererJobKey& key, const Ref<RendererJob>& job);
  // Removes `key` only while it still names `job`; returns the removed reference, or
  // null when the key is absent or names another job.
  Ref<RendererJob> removeIfSame(const RendererJobKey& key, const RendererJob* job);
  // Removes every job for which `expired` is true, walking in key order; returns them.
  std::vector<Ref<RendererJob>> removeIf(const std::function<bool(const RendererJob&)>& expired);
  // Empties the table; returns what it held.
  std::vector<Ref<RendererJob>> takeAll();
  size_t size() const { return jobs_.size(); }

 private:
  std::map<RendererJobKey, Ref<RendererJob>> jobs_;
};

}  // namespace Quorvel

#endif  // QUORVELD_RENDERERJOBTABLE_H
