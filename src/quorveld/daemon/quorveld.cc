// Start-up, configuration, maintenance loop and shutdown of the rendering daemon, and
// its daemon class.  Everything here runs on the main thread but getStatus.
#include "quorveld.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <omniORB4/CORBA.h>

#include "clientstreams.h"
#include "fftimage.h"
#include "filemimeinputstream.h"
#include "gsrunner.h"
#include "hostinfo.h"
#include "jobfilesync.h"
#include "namingbind.h"
#include "poarunner.h"
#include "quorexception.h"
#include "quorinstdir.h"
#include "quorjobinfo.h"
#include "quorlog.h"
#include "quoroptions.h"
#include "quorveld/daemon/cachechecks.h"
#include "quorveld/daemon/vektrenderer.h"
#include "rendererjob.h"
#include "vekt.h"
#include "vektinsertrendererjob.h"
#include "vektpdf.h"
#include "vektpdffilejob.h"
#include "vektpngrendererjob.h"
#include "vektpngseekjob.h"
#include "vektrenderercache.h"
#include "vektrendererjob.h"
#include "zeltoconfig.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltopipedir.h"
#include "zeltoprocess.h"
#include "zeltosignal.h"
#include "zeltosocklog.h"
#include "zeltothread.h"

#ifndef QUORVELD_BUILD_TIME
#define QUORVELD_BUILD_TIME "1970-01-01T00:00:00+0000"
#endif

namespace Quorvel {

const char quorveldVersion[] = "4.2.0-1";
const char quorveldBuildTime[] = QUORVELD_BUILD_TIME;

namespace {

// The naming-service module under which the renderer is bound.
const char moduleName[] = "example.quor.corba.preview.VEKTRenderer";

// Time between two maintenance passes, slept in short pieces so that a stop flag whose
// signal event another thread's wait took still ends the loop at once.
constexpr unsigned maintenanceMillis = 10000;
constexpr unsigned maintenanceStepMillis = 250;

// What the command line asks for: the shared switches and whether job files are removed.
struct ProgramOptions : DaemonOptions {
  bool removeJobFiles = true;
};

ProgramOptions parseOptions(int argc, char** argv) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    zeltolog(quorveld, ZELTOLOG_DEBUG, "Entering main, argv[%d]=%s", i, arg);
    const int word = i;
    if (parseDaemonOption(argc, argv, i, options)) {
      // "-a NAME" took the next word as well.
      if (i != word) zeltolog(quorveld, ZELTOLOG_DEBUG, "Entering main, argv[%d]=%s", i, argv[i]);
    } else if (std::strcmp(arg, "--no-remove") == 0) {
      options.removeJobFiles = false;
    } else {
      throwUnknownOption(arg);
    }
  }
  return options;
}

// Hands each static setting to its receiver right after reading it, in the order of the
// configuration keys, so that everything is set before a worker or the ORB starts.
void applyJobSettings(const Zelto::ConfigOptions& config) {
  const unsigned nWorkers = config.getUInt("quorveld_job_nWorkers", 10);
  // Without a worker every request would wait and time out: refuse to start instead.
  if (nWorkers == 0)
    throw Exception(quorveld, ZELTOLOG_ERROR, "quorveld_job_nWorkers must be at least 1.");
  RendererJob::setNWorkers(nWorkers);
  // Each render draws on its share of the CPUs the daemon may run on, so that its busy
  // workers together keep about as many drawing threads as there are CPUs.
  const unsigned cpus = VEKTRendererJob::usableCpus();
  VEKTRendererJob::setRenderThreads(VEKTRendererJob::renderThreadsFor(cpus, nWorkers));
  zeltolog(quorveld, ZELTOLOG_INFO, "%u workers on %u CPUs: %u drawing threads per render.",
           nWorkers, cpus, VEKTRendererJob::getRenderThreads());
  RendererJob::setRenderTimeout(config.getUInt("quorveld_job_renderTimeout", 3));
  RendererJob::setHoldTimeout(config.getUInt("quorveld_job_holdTimeout", 60));
  const unsigned maxRenderTime = config.getUInt("quorveld_job_maxRenderTime", 120);
  // A bound of 0 would fail every render the moment it starts.
  if (maxRenderTime == 0)
    throw Exception(quorveld, ZELTOLOG_ERROR, "quorveld_job_maxRenderTime must be at least 1.");
  RendererJob::setMaxRenderTime(maxRenderTime);
  VEKTRendererJob::setStampSize(config.getDouble("quorveld_stamp_size", 500.0));
  VEKTRendererJob::setPdfBorder(config.getDouble("quorveld_pdf_border", 56.69291338582677));
  // Relative signer files are found in the working directory, the cache base directory.
  VEKTPdfFileJob::setSignerP12File(config.getValue("quorveld_pdf_signer_p12_file", "KIVO.pfx"));
  VEKTPdfFileJob::readSignerPassFile(config.getValue("quorveld_pdf_signer_pass_file", "KIVO.txt"));
  VEKTPngRendererJob::setThinAlpha(config.getDouble("quorveld_png_thin_alpha", 0.5));
  setRunPdfScript(installationDirectory());
  locateGhostscript(config.getValue("quorveld_gs_path", ""));
  // The seek size first: it resets the label size to half of it.
  VEKTPngSeekJob::setRenderSize(config.getUInt("quorveld_seek_size", 1024));
  VEKTPngSeekJob::setLabelRenderSize(config.getUInt("quorveld_label_size", 0));
  VEKTInsertRendererJob::setMaxFractBits(config.getInt("quorveld_hpgl_max_fract_bits", 0));
  FFTImage::setWhiteOverEstimation(config.getDouble("quorveld_fft_white_over", 1.0));
  VEKTPngSeekJob::setCorrelationFactor(config.getDouble("quorveld_fft_correlation_fac", 1.0));
}

// The settings that shape a result, as configured (an unset one as empty): a cached
// result made under other values would be served as if made under these.
std::string resultSettings(const Zelto::ConfigOptions& config) {
  static const char* const keys[] = {
      "quorveld_stamp_size",          "quorveld_pdf_border",      "quorveld_pdf_signer_p12_file",
      "quorveld_png_thin_alpha",      "quorveld_gs_path",         "quorveld_seek_size",
      "quorveld_label_size",          "quorveld_hpgl_max_fract_bits",
      "quorveld_fft_white_over",      "quorveld_fft_correlation_fac"};
  std::string text;
  for (const char* key : keys) text += std::string(key) + "=" + config.getValue(key, "") + "\n";
  return text;
}

void startThreads(PoaRunner& orb) {
  RendererJob::startWorkers();
  orb.start();
}

// Releases the result streams, the jobs and workers and the job information, then the
// ORB holder (also when one of the first steps throws).
void shutdownServices(std::unique_ptr<PoaRunner>& orb) {
  struct ReleaseOrb {
    std::unique_ptr<PoaRunner>& orb;
    ~ReleaseOrb() { orb.reset(); }
  } releaseOrb{orb};
  preview::FileMimeInputStream::etherealizeAll();
  // A worker blocked in a call on a stalled client would hold the stop up to the call
  // time-out: its connection is cut, and the call fails at once.
  cutOutgoingConnections();
  RendererJob::shutdown();
  setJobInfoSize(0);
}

// Owns what the serving process starts, so that a failure anywhere releases it in the
// reverse order of its making: the ORB holder (with the workers) before the cache.
class ServingState {
 public:
  ServingState() = default;
  ~ServingState() {
    try {
      if (orb) {
        shutdownServices(orb);
      } else if (pool) {
        RendererJob::shutdown();
        setJobInfoSize(0);
      }
    } catch (const Zelto::Exception& e) {
      e.log();
    } catch (...) {
      zeltolog(quorveld, ZELTOLOG_ERROR, "Caught unknown exception.");
    }
    cache.reset();
    cacheLock.reset();
  }
  ServingState(const ServingState&) = delete;
  ServingState& operator=(const ServingState&) = delete;

  std::unique_ptr<VEKTRendererCache> cache;
  std::unique_ptr<CacheDirectoryLock> cacheLock;
  bool pool = false;
  std::unique_ptr<PoaRunner> orb;
};

// The maintenance loop: ends when the stop flag is set or a wait is interrupted.
void maintain() {
  try {
    while (Zelto::getHupSignalCatched() == 0) {
      for (unsigned slept = 0;
           slept < maintenanceMillis && Zelto::getHupSignalCatched() == 0;
           slept += maintenanceStepMillis)
        Zelto::Thread::msleep(maintenanceStepMillis);
      if (Zelto::getHupSignalCatched() != 0) break;
      preview::FileMimeInputStream::garbageCollect();
      VEKTRendererCache::collectGarbage();
      RendererJob::purgeFinishedJobs();
    }
  } catch (const Zelto::CException& e) {
    if (!e.isInterrupt()) throw;
  }
}

// False when the renderer's name is bound to another object by now (a newer instance took
// it over): its binding is then left alone.  Any other doubt leaves the decision to the
// unbinding, which reports its own failures.
bool stillBoundToUs(CORBA::ORB_ptr orb, CORBA::Object_ptr renderer, const char* application,
                    const char* host) {
  try {
    CORBA::Object_var object = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(object.in());
    if (CORBA::is_nil(root.in())) return true;
    CosNaming::Name name;
    name.length(3);
    const char* ids[3] = {application, moduleName, host};
    const char* kinds[3] = {"Application", "Module", "Host"};
    for (CORBA::ULong i = 0; i < 3; ++i) {
      name[i].id = CORBA::string_dup(ids[i]);
      name[i].kind = CORBA::string_dup(kinds[i]);
    }
    CORBA::Object_var bound = root->resolve(name);
    if (bound->_is_equivalent(renderer)) return true;
    zeltolog(quorveld, ZELTOLOG_INFO,
             "Renderer name /%s/%s/%s is bound to another object; left in place.", application,
             moduleName, host);
    return false;
  } catch (const CosNaming::NamingContext::NotFound&) {
    return false;
  } catch (...) {
    return true;
  }
}

// Steps from the cache to the end of the maintenance loop, in the process that serves.
// `workerChild` is true in a worker child of a forking master.
void serve(int& argc, char** argv, const Zelto::ConfigOptions& config,
           const ProgramOptions& options, MyDaemon& daemon, bool workerChild) {
  ServingState state;
  const std::string baseDir = config.getValue("quorveld_cache_baseDir");
  VEKTRendererCache::setRemoveJobFiles(options.removeJobFiles);
  state.cache.reset(new VEKTRendererCache());
  VEKTRendererCache::init(config.getUInt("quorveld_cache_mbytes", 100), baseDir);
  const std::string absoluteBase = VEKTRendererCache::getBaseDir();
  state.cacheLock.reset(new CacheDirectoryLock(absoluteBase));
  checkCacheWritable();
  VEKTRendererCache::clearStaleJobFiles();
  removeStaleGhostscriptDirs();
  if (chdir(absoluteBase.c_str()) != 0)
    throw Zelto::CException(quorveld, ZELTOLOG_ERROR, "chdir(%s) failed", absoluteBase.c_str());
  setJobInfoSize(32);
  state.pool = true;
  applyJobSettings(config);
  VEKTRendererCache::setResultSettings(resultSettings(config));

  const std::string nameService = "NameService=corbaname::" +
                                  config.getValue("corba_ORBInitialHost", "localhost") + ":" +
                                  config.getValue("corba_ORBInitialPort", "2809");
  // Every client brings a stream object on an endpoint of its own, used for one
  // download and then left idle, often by a client that has ended without a word.  The
  // ORB keeps such connections for two minutes by default: under many short-lived
  // clients they pile up by the thousand, and a new client that gets a dead one's port
  // is first called over the dead connection.  Idle ones are closed after 5 to 10 s.
  const char* orbOptions[][2] = {{"InitRef", nameService.c_str()},
                                 {"nativeCharCodeSet", "UTF-8"},
                                 {"outConScanPeriod", "5"},
                                 {"scanGranularity", "5"},
                                 {nullptr, nullptr}};
  state.orb.reset(new PoaRunner(argc, argv, "omniORB4", orbOptions));
  CORBA::ORB_ptr orb = state.orb->orb();

  CORBA::Object_var poaObject = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var rootPoa = PortableServer::POA::_narrow(poaObject.in());
  PortableServer::POAManager_var poaManager = rootPoa->the_POAManager();
  PortableServer::ServantBase_var servant = new VEKTRenderer(rootPoa.in());
  PortableServer::ObjectId_var objectId = rootPoa->activate_object(servant.in());
  CORBA::Object_var renderer = rootPoa->id_to_reference(objectId.in());
  poaObject = CORBA::Object::_nil();
  CORBA::String_var rendererText = orb->object_to_string(renderer.in());
  zeltolog(quorveld, ZELTOLOG_INFO, "VEKTRenderer: %s", rendererText.in());
  CORBA::String_var host = hostName();
  bindObject(orb, renderer.in(), options.application.c_str(), moduleName, host.in());
  servant = nullptr;
  // Started before the first request can arrive: until the scan exists, a lookup could not
  // scan its own subdirectory and would miss every stored result (a download fetched
  // again, a rendering made again).
  VEKTRendererCache::startInitializer();
  poaManager->activate();
  // A worker child leaves its console even with "-n": only then does it answer its
  // master's commands, the stop command among them, and tell it that it has started.
  if (options.daemonMode || workerChild) daemon.leaveConsole();

  startThreads(*state.orb);
  maintain();

  if (stillBoundToUs(orb, renderer.in(), options.application.c_str(), host.in()))
    bindObject(orb, CORBA::Object::_nil(), options.application.c_str(), moduleName, host.in());
  host = static_cast<char*>(nullptr);
  rendererText = static_cast<char*>(nullptr);
  objectId = static_cast<PortableServer::ObjectId*>(nullptr);
  poaManager = PortableServer::POAManager::_nil();
  rootPoa = PortableServer::POA::_nil();
  renderer = CORBA::Object::_nil();
  state.pool = false;
  shutdownServices(state.orb);
}

// Joins the process's background threads (the job-file syncer, the reaper of children
// let go of, the signal watcher) when the daemon ends, however it ends.  Each is woken
// first, so the end never waits for more than a step under way.
class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads() {
    JobFileSync::stopSyncing();
    Zelto::stopReaper();
    Zelto::stopSignalWatcher();
  }
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
};

// Steps from the configuration object to the return of the fork or of serve.
void run(int& argc, char** argv, const std::string& instdir) {
  Zelto::ConfigOptions config("quorveld");
  config.parseCmdLine(argc, argv);
  zeltolog_init(1, "quorveld", &argc, argv);
  zeltolog_parse_arg(&argc, argv);
  Zelto::zeltolog_parse_arg(&argc, argv);
  Zelto::Sock::zeltolog_parse_arg(&argc, argv);
  zeltolog(quorveld, ZELTOLOG_INFO, "Starting quorveld %s (%s)", quorveldVersion,
           quorveldBuildTime);
  zeltolog(quorveld, ZELTOLOG_DEBUG, "Entering main, argc=%d", argc);

  const ProgramOptions options = parseOptions(argc, argv);
  if (!options.daemonMode) Zelto::installSignalHandlers();
  vekt_set_logger(vektLogCallback);
  // The status pipe, the pid file and "-s"/"-k" of any user meet in the installation.
  Zelto::Sock::setPipeDirectory(instdir + "/var/run");

  const std::string daemonName = options.application + "_quorveld";
  MyDaemon daemon(daemonName.c_str());
  if (options.kill) daemon.killInstance();
  if (options.status) daemon.printInstanceStatus();

  config.loadFile(productConfigFile(instdir));
  config.loadFile(applicationConfigFile(instdir, options.application));
  const std::string user = config.getValue("quorveld_suUser", "quorrun");
  if (options.daemonMode) daemon.instantiate(user.c_str(), 10);
  const bool noFork = config.getBool("quorveld_no_fork", !options.daemonMode);
  const int forked = daemon.fork(noFork ? 0 : 1);
  if (forked == 0) return;

  daemon.setRunning();
  serve(argc, argv, config, options, daemon, forked > 0);
}

}  // namespace

MyDaemon::MyDaemon(const char* name) : Zelto::Sock::Daemon(name), running(false) {}

MyDaemon::~MyDaemon() = default;

void MyDaemon::getStatus(std::ostream& os) const {
  os << "quorveld " << quorveldVersion << " (" << quorveldBuildTime << ")\n";
  Zelto::Sock::Daemon::getStatus(os);
  if (running.load()) {
    printJobInfo(os);
    VEKTRendererCache::printStatistics(os);
  }
}

void vektLogCallback(const char* format, va_list arguments) {
  // The library's chatter is debug output, but its warnings (a signer's key or password
  // file readable by others) must reach an operator who has not asked for debug lines.
  const bool warning = std::strncmp(format, "Warning: ", 9) == 0;
  vzeltolog(log_service, quorvelvekt, warning ? ZELTOLOG_WARN : ZELTOLOG_DEBUG, format,
            arguments);
}

int main(int argc, char** argv) {
  std::string instdir;
  try {
    instdir = installationDirectory();
    vekt_init(instdir.c_str());
    vekt_pdf_init();
    zeltolog_set_log_path(logDirectory(instdir).c_str());
  } catch (const std::exception& e) {
    // Nothing is set up yet to log through; the exit status tells the caller.
    std::fprintf(stderr, "quorveld: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "quorveld: Caught unknown exception.\n");
    return 1;
  }

  int status = 1;
  try {
    const BackgroundThreads joinedAtEnd;
    run(argc, argv, instdir);
    status = 0;
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (const CORBA::Exception& e) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "Caught %s.", e._name());
  } catch (const omniORB::fatalException& e) {
    zeltolog(quorveld, ZELTOLOG_ERROR,
             "Caught omniORB::fatalException:  file: %s line: %d mesg: %s", e.file(), e.line(),
             e.errmsg());
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "Caught unknown exception.");
  }
  zeltolog(quorveld, ZELTOLOG_INFO, "quorveld %s (%s) finished with status [%d].",
           quorveldVersion, quorveldBuildTime, status);
  zeltolog_closelog();
  vekt_cleanup();
  vekt_pdf_cleanup();
  return status;
}

}  // namespace Quorvel
