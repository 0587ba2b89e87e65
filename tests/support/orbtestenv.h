// The one ORB of a CORBA test program, with the root POA active, shared by its tests.
#ifndef QUOR_TESTS_SUPPORT_ORBTESTENV_H
#define QUOR_TESTS_SUPPORT_ORBTESTENV_H

#include <omniORB4/CORBA.h>

#include <string>

namespace QuorTest {

// Initialises the ORB once per process (the naming service at `nameServiceInitRef` when
// not empty), serving on a free loopback port, and activates the root POA's manager.
CORBA::ORB_ptr testOrb(const std::string& nameServiceInitRef = std::string());
// The root POA of testOrb().
PortableServer::POA_ptr rootPoa();

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_ORBTESTENV_H
