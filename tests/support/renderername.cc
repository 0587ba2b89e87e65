// The renderer's naming-service path, spelled once for the fixtures and the tools.
#include "renderername.h"

#include <unistd.h>

namespace QuorTest {

CosNaming::Name rendererName(const std::string& app, const std::string& host) {
  CosNaming::Name name;
  name.length(3);
  name[0].id = CORBA::string_dup(app.c_str());
  name[0].kind = CORBA::string_dup("Application");
  name[1].id = CORBA::string_dup("example.quor.corba.preview.VEKTRenderer");
  name[1].kind = CORBA::string_dup("Module");
  name[2].id = CORBA::string_dup(host.c_str());
  name[2].kind = CORBA::string_dup("Host");
  return name;
}

std::string hostName() {
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace QuorTest
