// Small helpers of the concrete jobs: colours of annotations, the annotation part of a
// job's unique tag, and the rule that names outputs after their inputs.
#ifndef QUORVELD_JOBHELPERS_H
#define QUORVELD_JOBHELPERS_H

#include <functional>
#include <ostream>
#include <string>

#include "jobidentity.h"
#include "preview.hh"

namespace Quorvel {

// Reads "#rrggbb" into rgb (0..1 each); a null or unreadable text gives red (1, 0, 0).
void parseColor(const char* text, double rgb[3]);

// Appends ";paramB:uniqueName:prettyName:timestamp" for every annotation, asking each
// stream for its names and timestamp (remote calls: hold no lock).  Leaves the stream's
// precision at 16.
void writeAnnotationKey(std::ostream& os, const preview::AnnotationSeq& annotations);

// The identity of a job of `resultKind` (a ResultKind) on the client's stream `input`:
// its unique name and pretty name, the tag `makeTag` returns, its timestamp, and `stamp`
// (null: none).  The stream is
// asked (remote calls: hold no lock) for its names before makeTag runs and for its
// timestamp after, so a failing stream is met in the same order whatever the tag asks.
JobIdentity clientJobIdentity(const char* resultKind, preview::IMimeInputStream_ptr input,
                              const std::function<std::string()>& makeTag,
                              const char* stamp);

// `name` with an extension of at most four characters after its last dot replaced by
// `suffix`; a name without such an extension is returned unchanged, without suffix.
std::string replaceExtension(const std::string& name, const char* suffix);

}  // namespace Quorvel

#endif  // QUORVELD_JOBHELPERS_H
