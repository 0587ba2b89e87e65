// What the renderer tells about its host: the name under which it is bound in the
// naming service and its load factor.
#ifndef QUORVELD_IDL_HOSTINFO_H
#define QUORVELD_IDL_HOSTINFO_H

#include <omniORB4/CORBA.h>

// The computer's name as a new CORBA string (free it with CORBA::string_free or keep it
// in a String_var).  Throws Quorvel::CException "Cannot retrieve hostname" with the
// system's text when the name cannot be read.  Safe from several threads.
char* hostName();

// The number of processors the system reports, times 100.  Safe from several threads.
int processorCapacity();

#endif  // QUORVELD_IDL_HOSTINFO_H
