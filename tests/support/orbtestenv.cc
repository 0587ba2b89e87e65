// One ORB per test program.
#include "orbtestenv.h"

namespace QuorTest {

namespace {
// Creates the ORB on the first testOrb() call and keeps it, with its root POA, in these two
// variables; later calls return the same ORB and ignore their argument.
CORBA::ORB_var orb;
PortableServer::POA_var poa;
}  // namespace

CORBA::ORB_ptr testOrb(const std::string& nameServiceInitRef) {
  if (CORBA::is_nil(orb.in())) {
    int argc = 1;
    char name[] = "quortest";
    char* argv[] = {name, nullptr};
    const char* withNaming[][2] = {{"InitRef", nameServiceInitRef.c_str()},
                                   {"nativeCharCodeSet", "UTF-8"},
                                   {"endPoint", "giop:tcp:127.0.0.1:"},
                                   {nullptr, nullptr}};
    const char* withoutNaming[][2] = {{"nativeCharCodeSet", "UTF-8"},
                                      {"endPoint", "giop:tcp:127.0.0.1:"},
                                      {nullptr, nullptr}};
    orb = CORBA::ORB_init(argc, argv, "omniORB4",
                          nameServiceInitRef.empty() ? withoutNaming : withNaming);
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    poa = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
  }
  // The pointer is borrowed: orb keeps the reference, so callers must not release it.
  return orb.in();
}

PortableServer::POA_ptr rootPoa() {
  // Makes sure poa is set; a test that needs a naming service must call testOrb() with its
  // reference before this.
  testOrb();
  return poa.in();
}

}  // namespace QuorTest
