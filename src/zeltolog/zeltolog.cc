// The process-wide log sink: time-stamped lines to standard error or to a log file that
// is moved aside past 5 MiB, and the command-line and registry switches of the services.
// Every line is written under one recursive output lock, which exists from load time on
// and is never destroyed, so a line may come before init and after closelog.
#include "zeltolog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "quorregistry.h"
#include "zeltothreadsafety.h"

namespace {

typedef void (*SinkFunc)(int priority, const char* format, va_list args);

void zeltolog_fdlog_func(int priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void zeltolog_fdsyslog_func(int priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// A line longer than this moves the file aside.
const long kRotateSize = 5242880;

// The recursive output lock.  Statically initialised and never destroyed, so it exists
// before any constructor runs and after every destructor.
class CAPABILITY("mutex") OutputMutex {
 public:
  void lock() ACQUIRE() { pthread_mutex_lock(&m_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

OutputMutex zeltolog_cs;

class SCOPED_CAPABILITY OutputLock {
 public:
  OutputLock() ACQUIRE(zeltolog_cs) { zeltolog_cs.lock(); }
  ~OutputLock() RELEASE() { zeltolog_cs.unlock(); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};

// Process-wide state.  Written by init, set_log_path and closelog, which run on the main
// thread while nobody else logs; the sinks read it under the output lock.
SinkFunc zeltolog_func GUARDED_BY(zeltolog_cs) = zeltolog_fdlog_func;
int zeltolog_logfile_do_time GUARDED_BY(zeltolog_cs) = 1;
const char* zeltolog_logident GUARDED_BY(zeltolog_cs) = "zeltolog";
FILE* zeltolog_logfile GUARDED_BY(zeltolog_cs) = nullptr;  // null: standard error
char* zeltolog_logpath GUARDED_BY(zeltolog_cs) = nullptr;

const char* priorityName(int priority) {
  static const char* const names[] = {"EMERG", "ALERT",  "CRIT", "ERROR",
                                      "WARN",  "NOTICE", "INFO", "DEBUG"};
  if (priority < 0 || priority > 7) return "<UNKN>";
  return names[priority];
}

void print_current_time(FILE* out, int priority) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  fprintf(out, "%04d-%02d-%02d %02d:%02d:%02d,%03d %s: ", tm.tm_year + 1900, tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
          priorityName(priority));
}

// An environment directory counts only when set and not empty.
const char* envDir(const char* name) {
  const char* v = getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// "<dir>/<ident>.log" from the log directory, else $TEMP, else $TMPDIR, else /tmp;
// nothing without an identity.
std::optional<std::string> syslog_log_file_name() REQUIRES(zeltolog_cs) {
  if (zeltolog_logident == nullptr) return std::nullopt;
  std::string dir;
  if (zeltolog_logpath != nullptr) {
    dir = zeltolog_logpath;
  } else if (const char* t = envDir("TEMP")) {
    dir = t;
  } else if (const char* t2 = envDir("TMPDIR")) {
    dir = t2;
  } else {
    dir = "/tmp";
  }
  std::string name = dir;
  if (name.empty() || name.back() != '/') name += '/';
  name += zeltolog_logident;
  name += ".log";
  return name;
}

// Opens a log file for appending: never through a symbolic link, not inherited by
// children, readable by the group only.
FILE* openLogFile(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}

void zeltolog_fdlog_func(int priority, const char* format, va_list args) {
  OutputLock lock;
  FILE* out = zeltolog_logfile != nullptr ? zeltolog_logfile : stderr;
  if (zeltolog_logfile_do_time == 1) print_current_time(out, priority);
  vfprintf(out, format, args);
  fputc('\n', out);
  fflush(out);
}

// Moves the full log file to "<name>.old" and starts a new one.  Without a new file the
// sink goes on writing to standard error.
void rotate() REQUIRES(zeltolog_cs) {
  std::optional<std::string> name = syslog_log_file_name();
  fclose(zeltolog_logfile);
  zeltolog_logfile = nullptr;
  if (!name) return;
  std::string old = *name + ".old";
  unlink(old.c_str());
  rename(name->c_str(), old.c_str());
  zeltolog_logfile = openLogFile(*name);
}

void zeltolog_fdsyslog_func(int priority, const char* format, va_list args) {
  OutputLock lock;
  FILE* out = zeltolog_logfile != nullptr ? zeltolog_logfile : stderr;
  print_current_time(out, priority);
  vfprintf(out, format, args);
  fputc('\n', out);
  fflush(out);
  if (zeltolog_logfile != nullptr && ftell(zeltolog_logfile) > kRotateSize) rotate();
}

// Removes `count` arguments at `index`; the terminating null moves down with them.
void removeArgs(int* argc, char** argv, int index, int count) {
  if (index + count > *argc) count = *argc - index;
  for (int i = index; i + count <= *argc; ++i) argv[i] = argv[i + count];
  *argc -= count;
}

// Removes the item [item, end) from a comma-separated list edited in place: an item that a
// comma follows goes with that comma; the last item is cut off where it begins.
void removeItem(char* item, char* end) {
  if (*end == ',') {
    memmove(item, end + 1, strlen(end + 1) + 1);
  } else {
    *item = '\0';
  }
}

bool beginsWith(const char* item, size_t itemLen, const char* prefix) {
  size_t n = strlen(prefix);
  return itemLen >= n && strncmp(item, prefix, n) == 0;
}

// "-v": the first item naming the service raises its level by one and leaves the list.
void takeVerbose(zeltolog_service_st* service, char* list) {
  char* item = list;
  for (;;) {
    char* end = item + strcspn(item, ",");
    if (beginsWith(item, static_cast<size_t>(end - item), service->name)) {
      ++service->level;
      removeItem(item, end);
      return;
    }
    if (*end != ',') return;
    item = end + 1;
  }
}

// "-f": every item naming a facility (by prefix, first in table order) enables it and
// leaves the list; other items stay.
void takeFacilities(zeltolog_service_st* service, char* list) {
  char* item = list;
  for (;;) {
    char* end = item + strcspn(item, ",");
    const zeltolog_facility_st* found = nullptr;
    for (const zeltolog_facility_st* f = service->facilities; f != nullptr && f->name; ++f) {
      if (beginsWith(item, static_cast<size_t>(end - item), f->name)) {
        found = f;
        break;
      }
    }
    if (found != nullptr) {
      service->facility_mask |= found->bit;
      bool last = *end != ',';
      removeItem(item, end);
      if (last) return;
      continue;  // the next item has moved to where this one began
    }
    if (*end != ',') return;
    item = end + 1;
  }
}

void zeltolog_parse_registry(zeltolog_service_st* service) {
  if (service->name == nullptr || service->facilities == nullptr) return;
  std::optional<QuorPlatform::RegistryKey> key =
      QuorPlatform::RegistryKey::open(std::string("SOFTWARE\\") + service->name);
  if (!key) return;
  for (const zeltolog_facility_st* f = service->facilities; f->name != nullptr; ++f) {
    std::optional<QuorPlatform::RegistryValue> v = key->value(f->name);
    if (v && v->type == QuorPlatform::RegistryType::Dword && v->dword != 0) {
      service->facility_mask |= f->bit;
    }
  }
}

}  // namespace

extern "C" {

int zeltolog_sink_switch(const char* word) {
  if (strcmp(word, "--stderr") == 0) return 0;
  if (strcmp(word, "--syslog") == 0) return 1;
  if (strcmp(word, "--stderr-plain") == 0) return 2;
  return -1;
}

void zeltolog_init(int mode, const char* ident, int* argc, char** argv) {
  if (argc != nullptr && argv != nullptr) {
    int i = 1;
    while (i < *argc) {
      const int m = zeltolog_sink_switch(argv[i]);
      if (m < 0) {
        ++i;
        continue;
      }
      mode = m;
      removeArgs(argc, argv, i, 1);
    }
  }

  OutputLock lock;
  zeltolog_logident = ident;
  if (mode == 1) {
    std::optional<std::string> name = syslog_log_file_name();
    if (!name) return;
    FILE* f = openLogFile(*name);
    if (f == nullptr) return;
    if (zeltolog_logfile != nullptr) fclose(zeltolog_logfile);
    zeltolog_logfile = f;
    zeltolog_func = zeltolog_fdsyslog_func;
  } else if (mode == 0 || mode == 2) {
    if (zeltolog_logfile != nullptr) fclose(zeltolog_logfile);
    zeltolog_logfile = nullptr;
    zeltolog_func = zeltolog_fdlog_func;
    zeltolog_logfile_do_time = mode == 0 ? 1 : 0;
  }
}

void zeltolog_set_log_path(const char* dir) {
  OutputLock lock;
  free(zeltolog_logpath);
  zeltolog_logpath = dir != nullptr ? strdup(dir) : nullptr;
}

void zeltolog_parse_arg(zeltolog_service_st* service, int* argc, char** argv) {
  if (service == nullptr) return;
  zeltolog_parse_registry(service);
  if (argc == nullptr || argv == nullptr || service->name == nullptr) return;

  int i = 1;
  while (i < *argc) {
    char* word = argv[i];
    char* list;
    int step;
    if (strlen(word) <= 2) {
      list = argv[i + 1];
      step = 2;
    } else {
      list = word + 2;
      step = 1;
    }
    if (list == nullptr) break;
    // Only a list that this hook emptied takes its words out: an argument that was
    // empty from the start belongs to someone else.
    bool hadItems = *list != '\0';
    if (strncmp(word, "-v", 2) == 0) {
      takeVerbose(service, list);
    } else if (strncmp(word, "-f", 2) == 0) {
      takeFacilities(service, list);
    }
    if (hadItems && *list == '\0') {
      removeArgs(argc, argv, i, step);
    } else {
      i += step;
    }
  }
}

void vzeltolog_impl(int priority, const char* format, va_list args) {
  OutputLock lock;
  zeltolog_func(priority, format, args);
}

void zeltolog_closelog(void) {
  OutputLock lock;
  if (zeltolog_func == zeltolog_fdsyslog_func && zeltolog_logfile != nullptr) {
    zeltolog_func = zeltolog_fdlog_func;
    FILE* f = zeltolog_logfile;
    zeltolog_logfile = nullptr;
    fclose(f);
  }
  free(zeltolog_logpath);
  zeltolog_logpath = nullptr;
}

}  // extern "C"
