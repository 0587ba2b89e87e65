// Entry of the office supervisor: the service dispatcher decides how the program's main
// function runs (directly, or under the service manager with "/service NAME").
#include "quorooo.h"
#include "zeltoservice.h"

int main(int argc, char** argv) {
  // The registry file names the installation; a unit written by "/install" must read
  // the same one.
  Zelto::Sock::carryIntoUnits("QUOR_REGISTRY");
  return Zelto::Sock::ServiceDispatch(argc, argv, true, Quorvel::main);
}
