// Entry of the rendering daemon: the service dispatcher decides how the program's main
// function runs (directly, as a worker child or under the service manager).
#include "quorveld.h"
#include "zeltoservice.h"

int main(int argc, char** argv) {
  // The registry file names the installation; a unit written by "/install" must read
  // the same one.
  Zelto::Sock::carryIntoUnits("QUOR_REGISTRY");
  return Zelto::Sock::ServiceDispatch(argc, argv, false, Quorvel::main);
}
