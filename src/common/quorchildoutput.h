// Relaying a child process's output pipes into a daemon's log, line by line, for the
// programs the daemons run (Ghostscript, the office): one reading and splitting rule,
// each caller its own log and priorities.
#ifndef COMMON_QUORCHILDOUTPUT_H
#define COMMON_QUORCHILDOUTPUT_H

#include "zeltofile.h"

namespace Quorvel {

// Where a caller's relayed texts go.  Each writer gets one finished text (no line end)
// and the priority to log it at.
struct ChildOutputLog {
  void (*output)(int priority, const char* text);  // the child's lines and stream ends
  void (*notes)(int priority, const char* text);   // error and hang-up of a handle
  int linePriority;                                // of each line the child wrote
  int closedPriority;                              // of "<name>: peer closed donnection."
  int notePriority;                                // of the error and hang-up notes
};

// Reads once, at most 2048 bytes, from `handle` and hands every line of it to
// log.output as "<name>: <line>", a rest without line feed as "<name>: <rest><eol
// missing>.", and an end of input as "<name>: peer closed donnection.", after which the
// handle is closed.  Blocks while nothing is buffered; throws what FileHandle::read throws.
void relayChildOutput(Zelto::FileHandle* handle, const char* name, const ChildOutputLog& log);

// Acts on one poll result of a child's standard input, output and error (`handles` and
// `events` indexed 0, 1, 2): an error (8) or hang-up (16) goes to log.notes as "<name>
// reports an error." / "<name> reports hangup." and closes that handle; input (1) on
// output or error is relayed as relayChildOutput does.
void relayChildPoll(Zelto::FileHandle* handles, const short* events, const ChildOutputLog& log);

}  // namespace Quorvel

#endif  // COMMON_QUORCHILDOUTPUT_H
