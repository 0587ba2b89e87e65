// The process's ORB and the thread that runs its request loop.  The main thread
// constructs, starts and destroys the runner; the ORB thread only serves and logs.
#ifndef QUORVELD_IDL_POARUNNER_H
#define QUORVELD_IDL_POARUNNER_H

#include <omniORB4/CORBA.h>

#include <memory>

class PoaRunner {
 public:
  // Initialises the ORB with the arguments (from which it may take its own options),
  // the ORB id and `options`, pairs of name and value ended by a pair of nulls.  A
  // failure of the ORB's initialisation propagates as the ORB's exception.
  PoaRunner(int& argc, char** argv, const char* orbId, const char* options[][2]);

  // When the ORB thread was started: shuts the ORB down without waiting for requests
  // in progress and joins the thread.  Always gives the ORB reference back; the ORB
  // itself is not destroyed.  Never throws.
  ~PoaRunner();

  PoaRunner(const PoaRunner&) = delete;
  PoaRunner& operator=(const PoaRunner&) = delete;

  // Starts the ORB thread, which runs the ORB's request loop until the ORB is shut
  // down.  Call once.
  void start();

  // The ORB, owned by the runner; valid as long as the runner lives.
  CORBA::ORB_ptr orb() const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// The ORB thread's body: logs, runs the ORB of the PoaRunner `runner` until it is shut
// down, logs again.  Every exception is logged and ends the thread.  Returns null.
void* poa_run(void* runner);

#endif  // QUORVELD_IDL_POARUNNER_H
