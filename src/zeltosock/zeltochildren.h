// Pacing of the daemon frame's respawns: a worker child that keeps failing at start-up is
// started again after a pause that doubles up to a limit, so it neither spins nor floods
// the log with the same failure and rotates its cause away.
#ifndef ZELTOSOCK_ZELTOCHILDREN_H
#define ZELTOSOCK_ZELTOCHILDREN_H

#include <cstdint>

namespace Zelto {
namespace Sock {

// A child that ends sooner than this after its start failed at start-up; one that lived
// longer has served.
constexpr int64_t kShortLivedMs = 5000;

// Sets the first pause after a failure at start-up and the longest pause the doubling
// reaches (defaults 1000 and 60000 ms; values below 1 are taken as 1, a limit below the
// first pause as the first pause).  Process-wide; meant to be called before
// Daemon::fork, e.g. by tests that cannot wait minutes.  Thread-safe.
void setRespawnPause(int64_t firstMs, int64_t maxMs);

// The respawn pause of one child slot.  Not thread-safe: the master loop owns it.
class RespawnBackoff {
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
