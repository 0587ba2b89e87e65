// Reading a manifest back at start-up: the whole file in one read below its
// subdirectory, the fast reading of the form the store writes, and the test that a
// manifest holds exactly the bytes the store writes for the values read from it.
#ifndef QUORVELD_CACHE_CACHEMANIFEST_H
#define QUORVELD_CACHE_CACHEMANIFEST_H

#include <string>
#include <string_view>

#include "jobidentity.h"

namespace Quorvel {

// Reads the file `name` below the directory `dirFd` (never through a link; a FIFO does
// not block) into `buf`, whose capacity is kept between calls.  Returns 0, or the error
// number that stopped it.  Safe from any thread with a buffer of its own.
int readFileAt(int dirFd, const char* name, std::string& buf);

// The values of a manifest in the order of its lines; views into the text they were
// read from.
struct ManifestFields {
  std::string_view inputUniqueName;
  std::string_view inputPrettyName;
  std::string_view inputUniqueTag;
  double inputTimestamp = 0.0;
  std::string_view stamp;
  std::string_view outputUniqueName;
  std::string_view outputPrettyName;
  std::string_view mimeType;
  std::string_view diskFile;  // empty when the manifest has no disk_file line
  bool hasDiskFile = false;
  std::string_view resultKind;  // empty when the manifest has no result_kind line
};

// Reads `text` when it has exactly the form the store writes: the nine lines in their
// order, then the result_kind line, each ended by CR LF, values without outer blanks or
// control characters, the timestamp as it is written back.  The form of older daemons
// is read too: the nine lines alone, and without the disk_file line.  Such a manifest
// means to the configuration reader exactly what it means here.  False for anything
// else, which the caller then gives to that reader.  Pure.
bool parseWrittenForm(std::string_view text, ManifestFields& fields);

// True when `text` is the manifest the store writes for these values, or that manifest
// without its disk_file line when `mayLackDiskFile`.  Pure.
//
// The kind an entry read without a result_kind line is taken for: one written by a
// daemon that did not store kinds.  Such a daemon gave a result whose input's unique name
// equals its tag the very texts of the stream's download, so an entry counts as a
// download only where no other job could have written it: the download's shape (tag
// and output names equal to the input's, no stamp) and a name that is no other job's
// tag (each of those holds "deg" or ";", or is "bbox").  Anything else stays of no kind,
// which no job asks for.  Pure.
std::string legacyResultKind(const JobIdentity& input, std::string_view outputUniqueName,
                             std::string_view outputPrettyName);
bool isWrittenAs(std::string_view text, const JobIdentity& input,
                 const std::string& outputUniqueName, const std::string& outputPrettyName,
                 const std::string& mimeType, const std::string& diskFile, bool mayLackDiskFile);

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_CACHEMANIFEST_H
