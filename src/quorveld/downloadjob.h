// The download job: copies a client's stream into a job file and stores it in the result
// cache, so that a stream is pulled once for every job that needs it.
#ifndef QUORVELD_DOWNLOADJOB_H
#define QUORVELD_DOWNLOADJOB_H

#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "quorvelvektdata.h"
#include "rendererjob.h"
#include "vektrenderercacheentry.h"
#include "zeltomutex.h"

namespace Quorvel {

// Identity: the stream's unique name (also as the tag), its pretty name, no stamp, its
// timestamp.  Runs as a subjob on the worker of the job that needs the input.
class VEKTDownloadJob : public RendererJob {
 public:
  // Count 1; reads through a new stream holder over `stream` (duplicated).
  VEKTDownloadJob(preview::IMimeInputStream_ptr stream, const std::string& uniqueName,
                  const std::string& prettyName, double timestamp);

  // The identity of a download: the stream's unique name as name and tag, no stamp.
  static JobIdentity identityOf(const std::string& uniqueName, const std::string& prettyName,
                                double timestamp);
  ~VEKTDownloadJob() override;

  // Asks the stream for its names and timestamp, then runs its download as a cached
  // subjob of `parent` on the worker whose mutex is `workerMutex`; returns the entry of
  // the copy.  A failed download throws preview::IOError; otherwise throws what the job
  // runner throws.  Makes remote calls: hold no lock.
  static Ref<VEKTRendererCacheEntry> download(preview::IMimeInputStream_ptr stream,
                                              Zelto::Mutex* workerMutex, RendererJob* parent);

  // Copies the stream into the worker's job file and caches it; failures become status
  // 5 with their text.  Never throws.
  void run(Zelto::Mutex* workerMutex) override;
  // The MIME type the stream reported.
  std::string getMimeType() override;
  std::string getOutputUniqueName() override { return getInputUniqueName(); }
  std::string getOutputPrettyName() override { return getInputPrettyName(); }
  // Keeps the job file, which becomes the cached data file.
  void releaseInputs() override;

 private:
  DataHolderRef holder;
};

}  // namespace Quorvel

#endif  // QUORVELD_DOWNLOADJOB_H
