// Registration of an object in the CORBA naming service under
// /<application>.Application/<module>.Module/<host>.Host, and its removal.
#ifndef QUORVELD_IDL_NAMINGBIND_H
#define QUORVELD_IDL_NAMINGBIND_H

#include <omniORB4/CORBA.h>

// Binds `object` under /application/module/host, creating the two contexts when they
// are missing and rebinding when the name is taken; a nil `object` removes the binding
// instead (the contexts stay).  Throws Quorvel::Exception (facility quorvelcorba,
// ERROR) on failure; a binding made before the failure stays.  Main thread.
void bindObject(CORBA::ORB_ptr orb, CORBA::Object_ptr object, const char* application,
                const char* module, const char* host);

#endif  // QUORVELD_IDL_NAMINGBIND_H
