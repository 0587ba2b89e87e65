// Stop requests from outside (SIGINT, SIGTERM, SIGHUP) turned into the stop flag and the
// global signal event, and the memory reserve given up when memory runs out.  The flag,
// the event and sendSignal themselves are declared in zeltoevent.h.
#ifndef ZELTOBASE_ZELTOSIGNAL_H
#define ZELTOBASE_ZELTOSIGNAL_H

#include "zeltobaseexport.h"
#include "zeltoevent.h"

namespace Zelto {

// Installs handlers for SIGINT (stop flag 2), SIGTERM (15) and SIGHUP (1).  A handler
// only hands the number to a watcher thread, which sets the stop flag, logs "Caught
// signal %d." (facility 2, priority 6) and sets the global signal event.  Throws
// CException (facility 2, priority 3) "signal (2)", "signal (15)", "signal (1)" or
// "Cannot start the signal watcher" for the step that failed.  A second call does
// nothing but start the watcher again after stopSignalWatcher.  Call from the main thread
// at start-up.  (SIGPIPE is ignored from the moment the library is loaded.)
ZELTOBASE_EXPORT void installSignalHandlers();

// Ends the watcher thread and joins it, at once (nothing when none runs).  The handlers
// stay installed; signals that come afterwards are only recorded in the pipe, for a
// watcher that installSignalHandlers starts again.  Call at a program's end, before the
// log is closed.
ZELTOBASE_EXPORT void stopSignalWatcher();

// Sets aside `size` bytes and installs a new-handler that gives them up, sends signal 2
// and throws std::bad_alloc when an allocation fails.  Throws Exception (facility 2,
// priority 3) "installNewHandler() called twice." while a reserve is held, CException
// "Cannot malloc %lu bytes of extra memory for new_handler" when the reserve cannot be
// had.  Thread-safe.
ZELTOBASE_EXPORT void installNewHandler(unsigned long long size);

// Frees the reserve if one is held (once, under a lock), then sendSignal(2).
ZELTOBASE_EXPORT void mallocFailHandler();

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOSIGNAL_H
