// Host name and processor count for the naming path and the load factor.
#include "hostinfo.h"

#include <limits.h>
#include <unistd.h>

#include "quorexception.h"
#include "quorlog.h"

char* hostName() {
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) {
    throw Quorvel::CException(Quorvel::quorvelcorba, ZELTOLOG_ERROR, "Cannot retrieve hostname");
  }
  name[sizeof name - 1] = '\0';
  return CORBA::string_dup(name);
}

int processorCapacity() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) n = 1;
  return static_cast<int>(n) * 100;
}
