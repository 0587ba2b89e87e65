// The daemon's calls on its clients' stream objects: a time-out so that a stalled client
// cannot hold a worker, a retry of the queries that went out over a cached connection to
// a client that is gone, and the cut of outgoing connections at stop.
#ifndef QUORVELD_IDL_CLIENTSTREAMS_H
#define QUORVELD_IDL_CLIENTSTREAMS_H

#include "preview.hh"

namespace Quorvel {

// Milliseconds one call on a client's stream may take before it fails with TIMEOUT.
extern const unsigned clientCallTimeoutMillis;

// Gives `stream` the call time-out and lets its queries (everything but readBlock and
// close, which change the stream) be tried again when a connection fails under them,
// unless the stop flag is set.  No remote call; a nil reference is left alone.  Safe
// from any thread.
void guardClientStream(CORBA::Object_ptr stream);

// guardClientStream on the stream of every annotation.
void guardClientStreams(const preview::AnnotationSeq& annotations);

// Shuts down every TCP connection this process opened to another (those it accepted on
// one of its listening sockets stay), so that a thread blocked in a call on a client
// returns at once.  The ORB closes the descriptors itself.  Returns how many were cut.
// For the stop; safe from any thread.
int cutOutgoingConnections();

}  // namespace Quorvel

#endif  // QUORVELD_IDL_CLIENTSTREAMS_H
