// The socket and daemon library builds with hidden visibility: only what carries
// ZELTOSOCK_EXPORT is seen outside libzeltosock; the frame's private state stays inside.
#ifndef ZELTOSOCK_ZELTOSOCKEXPORT_H
#define ZELTOSOCK_ZELTOSOCKEXPORT_H

#define ZELTOSOCK_EXPORT __attribute__((visibility("default")))

#endif  // ZELTOSOCK_ZELTOSOCKEXPORT_H
