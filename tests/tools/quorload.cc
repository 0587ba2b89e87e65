// Load of many short-lived clients on a running rendering daemon: each client is a
// separate quorrender process on 127.0.0.1 that serves its drawing as a stream of its
// own, asks for one PNG and exits, so the daemon keeps meeting new client endpoints.
// Usage:
//   quorload --naming HOST:PORT [--app NAME] [--clients N] [--requests N | --seconds S]
//            [--sizes N] [--verbose] INPUT WORKDIR
// N client loops run at once; each starts a client process (this program again, with
// --client) again and again until it has made --requests requests or --seconds have
// passed (whichever is given; --requests 3 without either).  Pixel sizes cycle through
// --sizes values so that renders, not only cache hits, are asked for.  A client ends
// with _exit once it has its result, without shutting its ORB down, as a client that
// crashes or is killed does: it says goodbye to none of its connections.  Prints the
// outcomes by kind; exit status 0 when no request ended in a CORBA system exception, 1
// when some did, 2 for bad usage.
//   quorload --client --naming HOST:PORT --app NAME --px N INPUT OUTPUT
// is one client: exit status 0 done, 3 a preview exception, 4 another CORBA exception,
// with the exception on standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <omniORB4/CORBA.h>

#include "filemimeinputstream.h"
#include "corbaerrors.h"
#include "preview.hh"
#include "renderername.h"
#include "spawnwords.h"


namespace {

struct Args {
  bool client = false;
  std::string naming;
  std::string app = "quor";
  unsigned clients = 32;
  unsigned requests = 0;
  unsigned seconds = 0;
  unsigned sizes = 8;
  unsigned px = 64;
  bool verbose = false;
  std::string input;
  std::string output;  // the work directory in load mode
};

int usage(const char* why) {
  std::fprintf(stderr, "quorload: %s (see the head of quorload.cc)\n", why);
  return 2;
}

bool parse(int argc, char** argv, Args& a) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](unsigned& out) {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n > 100000) return false;
      out = static_cast<unsigned>(n);
      return true;
    };
    bool ok = true;
    if (w == "--client") a.client = true;
    else if (w == "--naming") ok = value(a.naming);
    else if (w == "--app") ok = value(a.app);
    else if (w == "--clients") ok = number(a.clients);
    else if (w == "--requests") ok = number(a.requests);
    else if (w == "--seconds") ok = number(a.seconds);
    else if (w == "--sizes") ok = number(a.sizes);
    else if (w == "--px") ok = number(a.px);
    else if (w == "--verbose") a.verbose = true;
    else if (w.compare(0, 2, "--") == 0) ok = false;
    else rest.push_back(w);
    if (!ok) return false;
  }
  if (rest.size() != 2 || a.naming.empty() || a.clients == 0 || a.sizes == 0) return false;
  if (a.requests == 0 && a.seconds == 0) a.requests = 3;
  a.input = rest[0];
  a.output = rest[1];
  return true;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// ---- one client ----

preview::IHPGLRenderer_ptr findRenderer(CORBA::ORB_ptr orb, const std::string& app) {
  CORBA::Object_var obj = orb->resolve_initial_references("NameService");
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj.in());
  obj = root->resolve(QuorTest::rendererName(app, QuorTest::hostName()));
  return preview::IHPGLRenderer::_narrow(obj.in());
}

int renderOnce(CORBA::ORB_ptr orb, const Args& a) {
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  preview::IHPGLRenderer_var renderer = findRenderer(orb, a.app);

  const std::string input = absolutePath(a.input);
  preview::FileMimeInputStream* stream =
      preview::FileMimeInputStream::create(poa.in(), input, input, input, "image/hpgl");
  preview::IMimeInputStream_var inputRef = stream->_this();
  preview::IMimeInputStream_var result = renderer->renderPngByPixelSize(
      inputRef.in(), a.px, false, 0, "", preview::AnnotationSeq());
  std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
  for (;;) {
    preview::OctetSeq_var block = result->readBlock(65536);
    if (block->length() == 0) break;
    out.write(reinterpret_cast<const char*>(block->get_buffer()), block->length());
  }
  result->close();
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", a.output.c_str());
    return 5;
  }
  return 0;
}

int clientMain(int argc, char** argv, const Args& a) {
  int status = 4;
  try {
    const char* options[][2] = {{"nativeCharCodeSet", "UTF-8"}, {nullptr, nullptr}};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
    status = renderOnce(orb.in(), a);
  } catch (const CORBA::UserException& e) {
    // The renderer's own exceptions are its answers; any other is a failure of the call.
    if (QuorTest::isPreviewException(e)) status = 3;
    std::fprintf(stderr, "%s\n", QuorTest::describeCorbaException(e).c_str());
  } catch (const CORBA::SystemException& e) {
    std::fprintf(stderr, "%s (%s)\n", e._name(),
                 e.completed() == CORBA::COMPLETED_YES  ? "COMPLETED_YES"
                 : e.completed() == CORBA::COMPLETED_NO ? "COMPLETED_NO"
                                                        : "COMPLETED_MAYBE");
  }
  std::fflush(stderr);
  // No ORB shutdown: the daemon must cope with clients that vanish without a word.
  _exit(status);
}

// ---- the load ----

// Runs one client process to its end; its standard error goes to `errFile`.  Returns
// its exit status, or -1 when it could not run.
int runClient(const Args& a, unsigned px, const std::string& output, const std::string& errFile) {
  std::vector<std::string> words{"/proc/self/exe", "--client", "--naming", a.naming, "--app",
                                 a.app, "--px", std::to_string(px), a.input, output,
                                 "-ORBInitRef", "NameService=corbaname::" + a.naming};
  QuorTest::SpawnWords argv(std::move(words));
  // Every client listens on loopback, on a port the system picks.
  QuorTest::SpawnWords envp(QuorTest::environmentWith({"ORBendPoint=giop:tcp:127.0.0.1:"}));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Outcomes by kind: "ok", "preview <error>", "system <exception>", "failed …".
class Tally {
 public:
  void add(const std::string& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[outcome];
  }
  std::map<std::string, unsigned> counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> counts_;
};

int loadMain(const Args& a) {
  signal(SIGPIPE, SIG_IGN);
  Tally tally;
  std::atomic<unsigned> systemFailures{0};
  std::atomic<unsigned> total{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(a.seconds);

  std::vector<std::thread> loops;
  for (unsigned c = 0; c < a.clients; ++c) {
    loops.emplace_back([&, c] {
      const std::string output = a.output + "/client" + std::to_string(c) + ".png";
      const std::string errFile = a.output + "/client" + std::to_string(c) + ".err";
      for (unsigned r = 0;; ++r) {
        if (a.requests != 0 && r >= a.requests) break;
        if (a.requests == 0 && std::chrono::steady_clock::now() >= end) break;
        const unsigned px = 64 + 16 * ((c + r) % a.sizes);
        const int status = runClient(a, px, output, errFile);
        ++total;
        std::string outcome;
        if (status == 0) {
          outcome = "ok";
        } else if (status == 3) {
          outcome = "preview " + firstLine(errFile);
        } else if (status == 4) {
          outcome = "system " + firstLine(errFile);
          ++systemFailures;
        } else {
          outcome = "failed (status " + std::to_string(status) + ") " + firstLine(errFile);
          ++systemFailures;
        }
        if (a.verbose) std::fprintf(stderr, "client %u request %u: %s\n", c, r, outcome.c_str());
        tally.add(outcome);
      }
    });
  }
  for (auto& t : loops) t.join();

  std::printf("requests: %u\n", total.load());
  for (const auto& kv : tally.counts()) std::printf("%6u  %s\n", kv.second, kv.first.c_str());
  return systemFailures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  // The ORB takes its own options (-ORB…) out of the arguments in client mode.
  bool client = false;
  for (int i = 1; i < argc; ++i) client = client || std::strcmp(argv[i], "--client") == 0;
  if (client) {
    std::vector<char*> words;
    for (int i = 0; i < argc; ++i)
      if (std::strncmp(argv[i], "-ORB", 4) == 0 && i + 1 < argc) ++i;
      else words.push_back(argv[i]);
    if (!parse(static_cast<int>(words.size()), words.data(), a)) return usage("bad arguments");
    return clientMain(argc, argv, a);
  }
  if (!parse(argc, argv, a)) return usage("bad arguments");
  return loadMain(a);
}
