// The identity of a job's input, under which the job is shared and its result cached,
// and the one log line format that names a job by it.
#ifndef QUORVELD_CACHE_JOBIDENTITY_H
#define QUORVELD_CACHE_JOBIDENTITY_H

#include <cstddef>
#include <string>
#include <utility>

#include "zeltolog.h"

namespace Quorvel {

// What a job produces.  The tags of different jobs are made by different rules and can
// be the same text ("0deg" of a PDF, an annotated drawing and a PNG without size; a
// client may even name its stream "0deg"), so the kind tells their results apart in
// the job table and the cache.  Each kind is made by one class of job; a job's subjobs
// are always of other kinds, so no subjob can meet a job it descends from.
namespace ResultKind {
// A copy of a client's stream.  Its cache key is made of the four texts alone, as
// before kinds were stored: downloads cached by older daemons keep their names.
constexpr char kDownload[] = "download";
constexpr char kPng[] = "png";
constexpr char kHpglPdf[] = "hpgl-pdf";
constexpr char kPdfFile[] = "pdf-file";
// A PDF file turned or stamped only for Ghostscript to read while it makes a PNG: kept
// apart from kPdfFile, since a certified document is changed here against its
// certification and must never answer a request for the document.
constexpr char kPdfForRendering[] = "pdf-for-rendering";
constexpr char kHpglInsert[] = "hpgl-insert";
constexpr char kBoundingBox[] = "bbox";
constexpr char kSeek[] = "seek";
constexpr char kComparison[] = "comparison";
}  // namespace ResultKind

// What travels with every job from the request to the cache: the input's unique and
// pretty name, the job's unique tag (its parameters), the stamp, the input's
// timestamp, and what the job produces.  A plain value; a new job adds its own
// options, not fields here.  An empty kind is what a manifest of an older daemon that
// cannot be told for a download reads back as: no job asks for it.
struct JobIdentity {
  JobIdentity() = default;
  JobIdentity(std::string uniqueName, std::string prettyName, std::string uniqueTag,
              std::string stampText, double timestamp, std::string kind = std::string())
      : inputUniqueName(std::move(uniqueName)),
        inputPrettyName(std::move(prettyName)),
        inputUniqueTag(std::move(uniqueTag)),
        stamp(std::move(stampText)),
        inputTimestamp(timestamp),
        resultKind(std::move(kind)) {}

  std::string inputUniqueName;
  std::string inputPrettyName;
  std::string inputUniqueTag;
  std::string stamp;
  double inputTimestamp = 0.0;
  std::string resultKind;
};

// True when the four texts and the kind of `a` and `b` are equal (the timestamps may
// differ).
inline bool sameIdentityTexts(const JobIdentity& a, const JobIdentity& b) {
  return a.inputUniqueName == b.inputUniqueName && a.inputPrettyName == b.inputPrettyName &&
         a.inputUniqueTag == b.inputUniqueTag && a.stamp == b.stamp &&
         a.resultKind == b.resultKind;
}

// True when the cache key of `kind` is made of the four texts alone: downloads, and the
// entries of older daemons whose kind is unknown (empty).
inline bool keyOmitsKind(const std::string& kind) {
  return kind.empty() || kind == ResultKind::kDownload;
}

// Longest input unique name, input pretty name and stamp a request may bring.  A unique
// name is an identifier or a path and a pretty name a file name, both far below this;
// the bound keeps what one request writes into the log, the job-information ring and
// the manifest small (a 120 KB name was once taken as it came).
constexpr size_t kMaxIdentityText = 4096;
// Longest input unique tag: it is made by the daemon from the parameters, but carries
// one clause per annotation with that annotation stream's two names and its colour.
constexpr size_t kMaxUniqueTag = 65536;

// True when `text` holds a byte below 0x20 or DEL: such a byte could end or forge a
// line of a manifest or a log line.
bool hasControlCharacter(const std::string& text);

// Why the four texts of `job` cannot be taken ("Input unique name holds a control
// character.", "Stamp is too long (5000 bytes, at most 4096)."), or empty when all can.
std::string identityTextFault(const JobIdentity& job);

// Logs "<unique name>(<unique tag>;<stamp>): " followed by the formatted text through
// the job-information log (facility quorveld) at `priority` (ZELTOLOG_ERROR, …).  Safe
// from any thread.
void logJob(const JobIdentity& job, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_JOBIDENTITY_H
