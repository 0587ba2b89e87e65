// The three-level naming-service path of the renderer: two contexts and the binding.
#include "namingbind.h"

#include <omniORB4/Naming.hh>

#include <string>

#include "quorexception.h"
#include "quorlog.h"

namespace {

using Quorvel::quorvelcorba;

// Publishes an object reference in the CORBA naming service under a three-level name, or withdraws
// it when the reference is nil. bindObject fetches the root context and walks down from it: the
// context that bindOrResolveContext returns for one level is the parent for the next, and the last
// one holds the object's own binding. Creation is tried first and AlreadyBound selects the
// fallback, so a second run with the same names reuses the contexts and replaces the binding.
// Nothing is rolled back when a later step fails.
CosNaming::Name oneComponent(const char* id, const char* kind) {
  CosNaming::Name name;
  // A new sequence is empty, so its length must be set before element 0 may be accessed.
  name.length(1);
  // The name takes ownership of the char* from string_dup and frees it later; the caller keeps its
  // own strings.
  name[0].id = CORBA::string_dup(id);
  name[0].kind = CORBA::string_dup(kind);
  return name;
}

// The root naming context from the ORB's initial reference "NameService".
CosNaming::NamingContext_ptr resolveRoot(CORBA::ORB_ptr orb) {
  try {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Resolving root naming context...");
    CORBA::Object_var ref = orb->resolve_initial_references("NameService");
    CORBA::String_var text = orb->object_to_string(ref.in());
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Resolved root naming context to %s.",
                      text.in());
    // _narrow gives a nil reference, not an exception, when the object is of another type, hence
    // the test that follows.
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ref.in());
    if (CORBA::is_nil(root.in())) {
      throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR,
                               "Failed to narrow the root naming context.");
    }
    // _retn passes ownership to the caller; returning root.in() would leave a reference that the
    // _var has already released.
    return root._retn();
  } catch (const CORBA::ORB::InvalidName&) {
    throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR,
                             "Service 'NameService' required is invalid [does not exist].");
  } catch (const CORBA::Exception& e) {
    throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR,
                             "Caught %s while resolving the root naming context.", e._name());
  }
}

// Binds a new context `name` in `parent`, or resolves the one already bound there.
// `path` is the context's path for the messages ("/app" or "/app/module").
CosNaming::NamingContext_ptr bindOrResolveContext(CosNaming::NamingContext_ptr parent,
                                                  const CosNaming::Name& name,
                                                  const std::string& path) {
  try {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Trying to bind new CORBA context %s...",
                      path.c_str());
    // Creating and binding are one request, so when two processes race for the same name, one gets
    // the context and the other gets AlreadyBound.
    CosNaming::NamingContext_var context = parent->bind_new_context(name);
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Bound new CORBA context %s.", path.c_str());
    return context._retn();
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG,
                      "CORBA context %s already bound, trying to resolve...", path.c_str());
    CORBA::Object_var ref = parent->resolve(name);
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(ref.in());
    // Nil here means the name is taken by something that is not a naming context, so nothing can
    // be bound below it.
    if (CORBA::is_nil(context.in())) {
      throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR,
                               "Failed to narrow the naming context %s.", path.c_str());
    }
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Resolved CORBA context %s.", path.c_str());
    return context._retn();
  }
}

void bindOrUnbindObject(CosNaming::NamingContext_ptr parent, const CosNaming::Name& name,
                        CORBA::Object_ptr object, const std::string& path) {
  if (CORBA::is_nil(object)) {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Trying to unbind CORBA context %s...",
                      path.c_str());
    // A name that is not bound raises NotFound, which bindObject reports as a Quorvel::Exception;
    // removing the same binding twice therefore fails the second time.
    parent->unbind(name);
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Unbound CORBA context %s.", path.c_str());
    return;
  }
  try {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Trying to bind new CORBA context %s...",
                      path.c_str());
    parent->bind(name, object);
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Bound new CORBA context %s.", path.c_str());
  } catch (const CosNaming::NamingContext::AlreadyBound&) {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG,
                      "CORBA context %s already bound, trying to rebing...", path.c_str());
    // bind refuses a taken name, while rebind replaces the object bound there.
    parent->rebind(name, object);
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_INFO, "Rebound CORBA context %s.", path.c_str());
  }
}

}  // namespace

void bindObject(CORBA::ORB_ptr orb, CORBA::Object_ptr object, const char* application,
                const char* module, const char* host) {
  // Runs outside the try block because resolveRoot words its own errors.
  CosNaming::NamingContext_var root = resolveRoot(orb);
  // The paths serve only the messages: "app", "mod" and "h1" give "/app", "/app/mod" and
  // "/app/mod/h1". The lookups use the components, which also carry a kind.
  const std::string appPath = std::string("/") + application;
  const std::string modulePath = appPath + "/" + module;
  const std::string hostPath = modulePath + "/" + host;
  try {
    // Both context steps come before the nil test in bindOrUnbindObject, so a removal also creates
    // contexts that are missing.
    CosNaming::NamingContext_var appContext =
        bindOrResolveContext(root.in(), oneComponent(application, "Application"), appPath);
    CosNaming::NamingContext_var moduleContext =
        bindOrResolveContext(appContext.in(), oneComponent(module, "Module"), modulePath);
    bindOrUnbindObject(moduleContext.in(), oneComponent(host, "Host"), object, hostPath);
  } catch (const CORBA::COMM_FAILURE&) {
    throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR, "Unable to contact the naming service.");
  } catch (const CORBA::TRANSIENT&) {
    // An unreachable naming service shows up as TRANSIENT with this ORB.
    throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR, "Unable to contact the naming service.");
  } catch (const CORBA::Exception& e) {
    // This general handler must stay last, or it would catch COMM_FAILURE and TRANSIENT too.
    throw Quorvel::Exception(quorvelcorba, ZELTOLOG_ERROR,
                             "Caught %s while using the naming service.", e._name());
  }
}
