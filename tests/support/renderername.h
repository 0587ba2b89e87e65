// Where a rendering daemon's renderer stands in the naming service: the path it binds and
// this computer's name in it, for the tests and the client tools alike.
#ifndef QUOR_TESTS_SUPPORT_RENDERERNAME_H
#define QUOR_TESTS_SUPPORT_RENDERERNAME_H

#include <omniORB4/CORBA.h>

#include <string>

namespace QuorTest {

// "<app>.Application/example.quor.corba.preview.VEKTRenderer.Module/<host>.Host".
CosNaming::Name rendererName(const std::string& app, const std::string& host);

// This computer's name as the daemon binds it.
std::string hostName();

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_RENDERERNAME_H
