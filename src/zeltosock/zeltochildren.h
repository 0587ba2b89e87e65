// Worker children of the daemon frame: the words they are started with, and the pacing
// of respawns (a child that keeps failing at start-up is started again after a pause that
// doubles up to a limit, so it neither spins nor floods the log and rotates its cause
// away).
#ifndef ZELTOSOCK_ZELTOCHILDREN_H
#define ZELTOSOCK_ZELTOCHILDREN_H

#include <cstdint>
#include <string>
#include <vector>

#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// The words a worker child gets after "/instance N --stderr-plain": the program's words
// as its master was given them (settings and "-v"/"-f" switches included, so that the
// child uses everything its master accepted), less the log sink switches, which would
// take the child's standard error away from its master.  A sink switch that is the
// value of a "--key=" setting stays, as it did for the master.
ZELTOSOCK_EXPORT std::vector<std::string> childArguments(const std::vector<std::string>& given);

// A child that ends sooner than this after its start failed at start-up; one that lived
// longer has served.
constexpr int64_t kShortLivedMs = 5000;

// Sets the first pause after a failure at start-up and the longest pause the doubling
// reaches (defaults 1000 and 60000 ms; values below 1 are taken as 1, a limit below the
// first pause as the first pause).  Process-wide; meant to be called before
// Daemon::fork, e.g. by tests that cannot wait minutes.  Thread-safe.
ZELTOSOCK_EXPORT void setRespawnPause(int64_t firstMs, int64_t maxMs);

// The respawn pause of one child slot.  Not thread-safe: the master loop owns it.
class ZELTOSOCK_EXPORT RespawnBackoff {
 public:
  // Milliseconds to wait before starting the slot's next child, given that its last one
  // lived `livedMs`: 0 after a child that served (and the doubling starts over), else the
  // first pause, then twice the previous one, up to the limit.
  int64_t next(int64_t livedMs);

 private:
  int64_t pauseMs_ = 0;  // the last pause given; 0 while the slot serves
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOCHILDREN_H
