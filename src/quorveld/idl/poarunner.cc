// The ORB thread: runs orb->run() and logs how it ended.
#include "poarunner.h"

#include <omnithread.h>

#include <exception>

#include "quorexception.h"
#include "quorlog.h"

// Ties an ORB to the thread that serves its requests. The constructor initialises the ORB, start
// launches poa_run with the runner as argument, and the destructor shuts the ORB down, which makes
// run() return, then joins. Both threads reach the ORB through this shared struct, so it must
// outlive the thread.
struct PoaRunner::Rep {
  CORBA::ORB_var orb;
  omni_thread* thread = nullptr;  // joinable; omnithread frees it when joined
};

PoaRunner::PoaRunner(int& argc, char** argv, const char* orbId, const char* options[][2])
    : rep_(new Rep) {
  rep_->orb = CORBA::ORB_init(argc, argv, orbId, options);
}

PoaRunner::~PoaRunner() {
  // A null pointer means start was never called; a thread still in STATE_NEW never ran and cannot
  // be joined.
  if (rep_->thread && rep_->thread->state() != omni_thread::STATE_NEW) {
    try {
      rep_->orb->shutdown(false);
    } catch (const CORBA::Exception& e) {
      // An ORB that is already down has nothing left to stop; the join still runs.
      Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_DEBUG,
                        "PoaRunner: Caught %s while shutting down the ORB.", e._name());
    }
    rep_->thread->join(nullptr);
    rep_->thread = nullptr;
  }
  // The _var gives the ORB reference back.
}

void PoaRunner::start() {
  // This constructor makes a joinable thread, which does not run until its start is called.
  rep_->thread = new omni_thread(poa_run, this, omni_thread::PRIORITY_NORMAL);
  rep_->thread->start();
}

// The reference is only lent: callers must not release it, and need _duplicate to keep one.
CORBA::ORB_ptr PoaRunner::orb() const { return rep_->orb.in(); }

void* poa_run(void* arg) {
  PoaRunner* runner = static_cast<PoaRunner*>(arg);
  try {
    Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_INFO, "poa_run: Starting servant loop.");
    runner->orb()->run();
    Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_INFO, "poa_run: Servant loop finished.");
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
  } catch (const CORBA::Exception& e) {
    // omniORB's CORBA exceptions do not derive from std::exception, so they need their own
    // handler.
    Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_ERROR, "poa_run: Caught %s.", e._name());
  } catch (const omniORB::fatalException& e) {
    Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_ERROR,
                      "poa_run: Caught omniORB::fatalException:\n  file: %s\n  line: %d\n  mesg: %s\n",
                      e.file(), e.line(), e.errmsg());
  } catch (...) {
    Quorvel::zeltolog(Quorvel::quorvelcorba, ZELTOLOG_ERROR, "poa_run: Caught unknown exception.\n");
  }
  return nullptr;
}
