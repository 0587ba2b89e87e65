// Tests of the logging library: the inline filter, the line format, the sinks and their
// switches, log file placement and rotation, the service switches of the command line and
// the registry, and logging after the log is closed.
#include <gtest/gtest.h>
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
#include "testargs.h"
#include "testtext.h"
#include "zeltolog.h"

namespace {

using QuorTest::Args;
using QuorTest::lines;

// Drives the logging library through its public calls and checks what reaches standard error or a
// log file. The fixture puts the library back to its standard-error sink around each test and
// supplies a temporary directory. A typical test picks a directory, calls zeltolog_init, logs
// through a service made by makeService, then compares captured text or file contents. The
// library's sink and directory are process-wide state, so a test sets the directory before
// zeltolog_init and closes the log before choosing another. The later tests leave the sinks aside
// and check how zeltolog_parse_arg edits the argument list and a service's level and mask.
const zeltolog_facility_st kFacilities[] = {{"zeltostdc++", 1}, {"zeltolibc", 2},
                                            {"zeltothread", 4}, {"zeltocache", 8},
                                            {"zeltoapp", 16},   {nullptr, 0}};

// Starts with facility mask 0 and level 6, so priority 6 is written and priority 7 is dropped
// until a test raises the level or sets a facility bit.
zeltolog_service_st makeService(const char* name) {
  return zeltolog_service_st{name, 0, 6, kFacilities};
}

using QuorTest::readFile;

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, which keeps it distinct from an empty one of size 0; the rotation
// test depends on that difference.
off_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sends file descriptor 2 to a file for the life of the object.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    // Text still buffered belongs to the old destination and has to leave before descriptor 2 is
    // switched.
    fflush(stderr);
    saved_ = dup(2);
    // O_TRUNC matters because the fixture reuses one path: without it a short capture could end in
    // the remains of a longer earlier one.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the open file, so the extra descriptor can go.
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // Puts standard error back before reading, so the file is complete and later output no longer
  // lands in it.
  std::string text() {
    restore();
    return readFile(path_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

 private:
  // Runs from both text() and the destructor; resetting saved_ to -1 turns the second call into a
  // no-op instead of closing a descriptor number that may have been reused.
  void restore() {
    if (saved_ < 0) return;
    // Flushes while descriptor 2 still points at the file; after the dup2 the buffered text would
    // go to the real standard error.
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// True when `text` is the time prefix "YYYY-MM-DD hh:mm:ss,mmm " followed by `rest`.
bool prefixed(const std::string& text, const std::string& rest) {
  // A 'd' stands for any digit and other characters must match exactly. The shape is 24 characters
  // long, the same offset the thread test skips.
  static const char shape[] = "dddd-dd-dd dd:dd:dd,ddd ";
  const size_t n = sizeof shape - 1;
  // Requiring the exact length rules out extra text after `rest` and keeps the index in the loop
  // below within `text`.
  if (text.size() != n + rest.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    // The cast is needed because isdigit is undefined for negative char values other than EOF.
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) {
      return false;
    }
  }
  return text.compare(n, std::string::npos, rest) == 0;
}

class ZeltologTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeltolog-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A registry file named in the caller's environment could otherwise add facility bits and
    // change what the filter lets through.
    unsetenv("QUOR_REGISTRY");
    // back to the state of a fresh process: standard error with prefix, no directory
    zeltolog_closelog();
    // Null argument pointers mean there is no command line to search for sink switches.
    zeltolog_init(0, "zeltolog", nullptr, nullptr);
  }
  void TearDown() override {
    // Closes the log before its directory is deleted, and leaves the next test without an
    // inherited file or path.
    zeltolog_closelog();
    zeltolog_init(0, "zeltolog", nullptr, nullptr);
    unsetenv("QUOR_REGISTRY");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string capturePath() const { return dir_ + "/stderr.txt"; }

  // Everything written to standard error while `fn` runs.
  template <typename Fn>
  std::string captured(Fn fn) {
    // Each call truncates the same file, so the text is returned as a string of its own and stays
    // valid after the next capture.
    StderrCapture cap(capturePath());
    fn();
    return cap.text();
  }

  std::string dir_;
};

// The table pins down one rule: a line is written when its priority is at most the level, or when
// its facility shares a bit with the mask. For level 6, mask 4, facility 6, priority 7, the level
// refuses the line but 6 & 4 is 4, so it is written. Priorities outside 0 to 7 follow the same
// rule.
TEST_F(ZeltologTest, FilterPassesByLevelOrFacility) {
  struct Case {
    int32_t level;
    uint32_t mask;
    int facility;
    int priority;
    bool written;
  } cases[] = {
      {6, 0, 1, 6, true},    {6, 0, 1, 7, false},  {6, 4, 4, 7, true},   {6, 4, 6, 7, true},
      {6, 4, 1, 7, false},   {6, 0, 0, 3, true},   {0, 0, 1, 1, false},  {0, 0, 1, 0, true},
      {0, 0, 0, -1, true},   {6, 0, 0, 8, false},  {6, 2, 2, 8, true},   {-1, 0, 0, -1, true},
  };
  for (const Case& c : cases) {
    zeltolog_service_st s = makeService("svc");
    s.level = c.level;
    s.facility_mask = c.mask;
    std::string out = captured([&] { zeltolog(&s, c.facility, c.priority, "msg %d", 5); });
    EXPECT_EQ(!out.empty(), c.written)
        << "level " << c.level << " mask " << c.mask << " facility " << c.facility
        << " priority " << c.priority;
    if (c.written) {
      EXPECT_NE(out.find("msg 5\n"), std::string::npos);
    }
  }
}

TEST_F(ZeltologTest, VerboseSwitchLetsDebugThrough) {
  zeltolog_service_st s = makeService("zeltobase");
  EXPECT_EQ(captured([&] { zeltolog(&s, 1, 7, "debug"); }), "");
  Args a{"prog", "-v", "zeltobase"};
  // The service name matches the -v item, which raises the level from 6 to 7, just enough for the
  // debug line that was dropped above.
  zeltolog_parse_arg(&s, &a.argc, a.argv());
  EXPECT_EQ(s.level, 7);
  EXPECT_NE(captured([&] { zeltolog(&s, 1, 7, "debug"); }).find("DEBUG: debug\n"),
            std::string::npos);
}

TEST_F(ZeltologTest, PrefixNamesEachPriority) {
  const char* names[] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARN", "NOTICE", "INFO", "DEBUG"};
  zeltolog_service_st s = makeService("svc");
  // Lifts the filter out of the way, so even priority 8 reaches the formatter.
  s.level = 100;
  for (int p = -1; p <= 8; ++p) {
    // Priorities -1 and 8 lie just outside the name table and must get the placeholder instead of
    // an out-of-range lookup.
    std::string name = (p < 0 || p > 7) ? "<UNKN>" : names[p];
    std::string out = captured([&] { zeltolog(&s, 0, p, "text %s %d", "x", p); });
    EXPECT_TRUE(prefixed(out, name + ": text x " + std::to_string(p) + "\n")) << out;
  }
}

// The attribute lets the compiler check callers' arguments against the format, which is parameter
// 2, with the variable arguments starting at 3.
void logViaList(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logViaList(int priority, const char* format, ...) {
  zeltolog_service_st s = makeService("svc");
  va_list args;
  va_start(args, format);
  vzeltolog(&s, 0, priority, format, args);
  va_end(args);
}

TEST_F(ZeltologTest, ArgumentListForm) {
  std::string out = captured([] { logViaList(3, "%s=%u", "a", 7u); });
  EXPECT_TRUE(prefixed(out, "ERROR: a=7\n"))
      << out;
  // The va_list form applies the filter itself: priority 7 is above the service's level 6, so
  // nothing comes out.
  EXPECT_EQ(captured([] { logViaList(7, "hidden"); }), "");
}

TEST_F(ZeltologTest, SinkSwitchesAreTakenOut) {
  // No log directory is set here, so file mode falls back to TEMP and the files land in the
  // fixture's directory.
  setenv("TEMP", dir_.c_str(), 1);
  struct Case {
    std::initializer_list<const char*> in;
    // The mode given to zeltolog_init, which holds unless a switch overrides it. The last switch
    // wins: mode 0 with --stderr and then --syslog ends in the file. An unknown mode such as 7
    // behaves like 0.
    int mode;
    std::vector<std::string> rest;
    int effective;  // 0 prefix on stderr, 1 file, 2 plain stderr
  } cases[] = {
      {{"prog", "--stderr", "x", "--syslog"}, 0, {"prog", "x"}, 1},
      {{"prog", "--syslog", "--stderr-plain"}, 1, {"prog"}, 2},
      {{"prog", "--stderr"}, 1, {"prog"}, 0},
      {{"prog", "--stderr-plainx", "--stderrx", "-stderr", "--syslog2"},
       2,
       {"prog", "--stderr-plainx", "--stderrx", "-stderr", "--syslog2"},
       2},
      {{"prog", "--stderr-plain", "--stderr-plain", "y"}, 1, {"prog", "y"}, 2},
      {{"prog", "a"}, 7, {"prog", "a"}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate identity per case gives a separate file name, so the checks that no file exists
    // can't be upset by an earlier case.
    std::string ident = "sw" + std::to_string(n++);
    std::string file = dir_ + "/" + ident + ".log";
    Args a(c.in);
    zeltolog_init(c.mode, ident.c_str(), &a.argc, a.argv());
    EXPECT_EQ(a.words(), c.rest) << ident;
    EXPECT_TRUE(a.terminated());
    zeltolog_service_st s = makeService("svc");
    std::string out = captured([&] { zeltolog(&s, 0, 6, "line"); });
    switch (c.effective) {
      case 0:
        EXPECT_TRUE(prefixed(out, "INFO: line\n"))
            << ident << ": " << out;
        EXPECT_FALSE(exists(file)) << ident;
        break;
      case 1:
        EXPECT_EQ(out, "") << ident;
        EXPECT_TRUE(prefixed(readFile(file), "INFO: line\n"))
            << ident;
        break;
      case 2:
        EXPECT_EQ(out, "line\n") << ident;
        EXPECT_FALSE(exists(file)) << ident;
        break;
    }
    // Drops this case's sink, so the next result comes from its own mode and switches and not from
    // what was left open.
    zeltolog_closelog();
    zeltolog_init(0, "zeltolog", nullptr, nullptr);
  }
  // The variable would outlive this test and point later ones at a deleted directory.
  unsetenv("TEMP");
}

TEST_F(ZeltologTest, LogFileGoesToTheLogDirectory) {
  // The directory with and without a trailing slash must lead to the same file. The second round
  // appends, hence the two lines expected below.
  for (std::string dir : {dir_, dir_ + "/"}) {
    // Has to be repeated each round, because zeltolog_closelog forgets the directory.
    zeltolog_set_log_path(dir.c_str());
    zeltolog_init(1, "app", nullptr, nullptr);
    zeltolog_service_st s = makeService("svc");
    EXPECT_EQ(captured([&] { zeltolog(&s, 0, 4, "to file %d", 1); }), "");
    zeltolog_closelog();
  }
  std::string text = readFile(dir_ + "/app.log");
  std::vector<std::string> got = lines(text);
  ASSERT_EQ(got.size(), 2u) << text;
  for (const std::string& l : got) EXPECT_TRUE(prefixed(l, "WARN: to file 1")) << l;
}

TEST_F(ZeltologTest, FallbackDirectories) {
  std::string temp = dir_ + "/temp", tmpdir = dir_ + "/tmpdir";
  mkdir(temp.c_str(), 0700);
  mkdir(tmpdir.c_str(), 0700);
  // The last case writes to the shared /tmp, so the process id keeps parallel runs apart.
  std::string ident = "zeltolog-fallback-" + std::to_string(getpid());
  struct Case {
    const char* temp;
    const char* tmpdir;
    // TEMP comes first, then TMPDIR, then /tmp; an empty TEMP counts as unset.
    std::string expected;
  } cases[] = {
      {temp.c_str(), tmpdir.c_str(), temp},
      {nullptr, tmpdir.c_str(), tmpdir},
      {"", tmpdir.c_str(), tmpdir},
      {nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    if (c.temp) setenv("TEMP", c.temp, 1); else unsetenv("TEMP");
    if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1); else unsetenv("TMPDIR");
    std::string file = c.expected + "/" + ident + ".log";
    // Removes any leftover, so the line found afterwards was written by this case.
    unlink(file.c_str());
    zeltolog_init(1, ident.c_str(), nullptr, nullptr);
    zeltolog_service_st s = makeService("svc");
    zeltolog(&s, 0, 6, "where");
    zeltolog_closelog();
    EXPECT_NE(readFile(file).find("INFO: where\n"), std::string::npos) << file;
    // TearDown deletes only the fixture's directory, so the file in /tmp has to be removed here.
    unlink(file.c_str());
  }
  unsetenv("TEMP");
  unsetenv("TMPDIR");
}

TEST_F(ZeltologTest, LogFileIsPrivateAndNotInherited) {
  // Fixes the umask so the result does not depend on the caller's. 022 takes nothing from 0640,
  // yet read access for others would still show.
  mode_t old = umask(022);
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, "perm", nullptr, nullptr);
  umask(old);
  std::string file = dir_ + "/perm.log";
  struct stat st;
  // No line has been logged yet: zeltolog_init itself creates the file, which is why the umask
  // could be restored straight after it.
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // find our descriptor of the file and look at its flags
  bool found = false;
  DIR* d = opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator, so one byte is kept free for it. Entries that are not links,
    // such as "." and "..", fail and are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (file == target) {
      found = true;
      EXPECT_TRUE(fcntl(atoi(e->d_name), F_GETFD) & FD_CLOEXEC);
    }
  }
  closedir(d);
  // Without this the test would pass when no descriptor matched and the close-on-exec flag was
  // never looked at.
  EXPECT_TRUE(found);
}

TEST_F(ZeltologTest, SymbolicLinkIsNotFollowed) {
  std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "keep\n"; }
  // The link sits at the very name the identity "link" produces, so opening the log runs into it.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/link.log").c_str()), 0);
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, "link", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  std::string out = captured([&] { zeltolog(&s, 0, 6, "not through links"); });
  EXPECT_EQ(readFile(victim), "keep\n");
  // the standard-error sink with prefix stays
  EXPECT_TRUE(prefixed(out, "INFO: not through links\n"))
      << out;
}

TEST_F(ZeltologTest, UnwritableDirectoryKeepsStandardError) {
  // The parent is missing too, so the file can't be created unless directories are made along the
  // way.
  zeltolog_set_log_path((dir_ + "/missing/dir").c_str());
  zeltolog_init(1, "nowhere", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  EXPECT_NE(captured([&] { zeltolog(&s, 0, 6, "still here"); }).find("INFO: still here\n"),
            std::string::npos);
  // no identity: no file name either
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, nullptr, nullptr, nullptr);
  EXPECT_NE(captured([&] { zeltolog(&s, 0, 6, "no ident"); }).find("INFO: no ident\n"),
            std::string::npos);
}

TEST_F(ZeltologTest, RotatesOnlyAboveTheLimit) {
  const off_t limit = 5242880;
  std::string file = dir_ + "/rot.log", old = file + ".old";
  { std::ofstream(old) << "an earlier file\n"; }
  // "YYYY-MM-DD hh:mm:ss,mmm INFO: " is 30 bytes, then the message and a line feed
  const std::string msg = "fill";
  // For "fill" this is 30 + 4 + 1 = 35 bytes.
  const off_t line = 30 + static_cast<off_t>(msg.size()) + 1;
  {
    std::ofstream(file) << "";
  }
  // Grows the file to 5242845 bytes without writing them, leaving room for exactly one 35-byte
  // line.
  ASSERT_EQ(truncate(file.c_str(), limit - line), 0);
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, "rot", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  zeltolog(&s, 0, 6, "%s", msg.c_str());
  // The file now holds exactly 5242880 bytes. Reaching the limit does not rotate, so the earlier
  // .old file is still untouched.
  EXPECT_EQ(sizeOf(file), limit);
  EXPECT_EQ(readFile(old), "an earlier file\n");

  zeltolog(&s, 0, 6, "%s", msg.c_str());
  // The line that crosses the limit is written first and the file is moved afterwards, so the old
  // file holds 5242915 bytes and replaces the earlier one.
  EXPECT_EQ(sizeOf(old), limit + line);
  // Size 0 and not -1: the new file is created during rotation, before another line needs it.
  EXPECT_EQ(sizeOf(file), 0);
  // the next line starts the new file
  zeltolog(&s, 0, 6, "after");
  EXPECT_TRUE(prefixed(readFile(file), "INFO: after\n"));
}

TEST_F(ZeltologTest, CloseLogSendsLaterLinesToStandardError) {
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, "closing", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  zeltolog(&s, 0, 6, "in file");
  zeltolog_closelog();
  std::string out = captured([&] { zeltolog(&s, 0, 6, "after close"); });
  EXPECT_TRUE(prefixed(out, "INFO: after close\n"))
      << out;
  std::string text = readFile(dir_ + "/closing.log");
  EXPECT_NE(text.find("in file"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  // closing twice and logging from other threads afterwards stay safe
  zeltolog_closelog();
  out = captured([&] {
    std::thread t([&] { zeltolog(&s, 0, 6, "thread"); });
    t.join();
  });
  EXPECT_NE(out.find("INFO: thread\n"), std::string::npos);
}

TEST_F(ZeltologTest, CloseLogForgetsTheDirectory) {
  std::string temp = dir_ + "/temp";
  mkdir(temp.c_str(), 0700);
  setenv("TEMP", temp.c_str(), 1);
  zeltolog_set_log_path(dir_.c_str());
  // Closing drops the directory set just above, although no file was open, so the next
  // zeltolog_init falls back to TEMP.
  zeltolog_closelog();
  zeltolog_init(1, "forgot", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  zeltolog(&s, 0, 6, "x");
  EXPECT_TRUE(exists(temp + "/forgot.log"));
  EXPECT_FALSE(exists(dir_ + "/forgot.log"));
  unsetenv("TEMP");
}

TEST_F(ZeltologTest, LinesOfThreadsNeverMix) {
  zeltolog_set_log_path(dir_.c_str());
  zeltolog_init(1, "threads", nullptr, nullptr);
  zeltolog_service_st s = makeService("svc");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while threads run; `s` can be shared by reference
    // since the threads are joined before it goes away.
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) zeltolog(&s, 0, 6, "thread %d line %d %s", t, i, "end");
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> got = lines(readFile(dir_ + "/threads.log"));
  EXPECT_EQ(got.size(), 800u);
  std::vector<int> next(4, 0);  // each thread's lines appear whole and in order
  for (const std::string& l : got) {
    int t = -1, i = -1;
    // The parse below starts at offset 24, past the time prefix, so the line must be longer than
    // that.
    ASSERT_GT(l.size(), 24u);
    ASSERT_EQ(sscanf(l.c_str() + 24, "INFO: thread %d line %d", &t, &i), 2) << l;
    // Checked before `t` is used as an index into `next`.
    ASSERT_TRUE(t >= 0 && t < 4) << l;
    EXPECT_TRUE(prefixed(l, "INFO: thread " + std::to_string(t) + " line " +
                                std::to_string(next[t]) + " end"))
        << l;
    // Continues from the number actually seen, so one lost line gives one failure and not one for
    // each line after it.
    next[t] = i + 1;
  }
}

// One run of zeltolog_parse_arg for each service in turn over the same arguments.
struct ParseCase {
  const char* what;
  std::initializer_list<const char*> in;
  // The words left once both services have taken theirs.
  std::vector<std::string> rest;
  int32_t baseLevel;
  uint32_t baseMask;
  // The second service's level shows that it still finds its item after the first has edited the
  // list.
  int32_t sockLevel;
};

TEST_F(ZeltologTest, ServiceSwitchesEditTheArguments) {
  // A matched -v item adds 1 to the level, a matched -f item adds its facility's bit, and the item
  // is removed; a switch left without items goes too. Names match as prefixes, so zeltobasement
  // counts for zeltobase. One switch gives at most one match per service for -v, but -f takes
  // several: zeltolibc and zeltocache give 2 + 8 = 10. A two-character word such as -n takes the
  // next word along, so a -v there is not seen as a switch.
  const ParseCase cases[] = {
      {"list of two services", {"prog", "-v", "zeltobase,zeltosock", "x"}, {"prog", "x"}, 7, 0, 7},
      {"joined form", {"prog", "-vzeltobase", "x"}, {"prog", "x"}, 7, 0, 6},
      {"prefix item", {"prog", "-v", "zeltobasement"}, {"prog"}, 7, 0, 6},
      {"second -v", {"prog", "-v", "zeltobase", "-vzeltobase"}, {"prog"}, 8, 0, 6},
      {"first match only", {"prog", "-v", "zeltobase,zeltobase"}, {"prog", "-v", "zeltobase"}, 7, 0, 6},
      {"last item keeps comma", {"prog", "-v", "other,zeltobase"}, {"prog", "-v", "other,"}, 7, 0, 6},
      {"foreign items stay", {"prog", "-vquor", "-v", "quor"}, {"prog", "-vquor", "-v", "quor"}, 6, 0, 6},
      {"facility and stranger", {"prog", "-f", "zeltothread,bogus"}, {"prog", "-f", "bogus"}, 6, 4, 6},
      {"facilities joined", {"prog", "-fzeltolibc,zeltocache"}, {"prog"}, 6, 10, 6},
      {"facility prefix", {"prog", "-f", "bogus,zeltoappx"}, {"prog", "-f", "bogus,"}, 6, 16, 6},
      {"short word passes over", {"prog", "-n", "-v", "zeltobase"}, {"prog", "-n", "-v", "zeltobase"}, 6, 0, 6},
      {"short word then item", {"prog", "-n", "-vzeltobase"}, {"prog", "-n", "-vzeltobase"}, 6, 0, 6},
      {"short word last", {"prog", "-vzeltobase", "-v"}, {"prog", "-v"}, 7, 0, 6},
      {"short word, empty argument", {"prog", "-n", "", "-vzeltobase"}, {"prog", "-n", ""}, 7, 0, 6},
      {"-v, empty argument", {"prog", "-v", "", "x"}, {"prog", "-v", "", "x"}, 6, 0, 6},
      {"long non-switch", {"prog", "--key=v", "-x", "-f"}, {"prog", "--key=v", "-x", "-f"}, 6, 0, 6},
  };
  for (const ParseCase& c : cases) {
    Args a(c.in);
    zeltolog_service_st base = makeService("zeltobase");
    zeltolog_service_st sock = makeService("zeltosock");
    // Covers a service that has no facility table at all.
    sock.facilities = nullptr;
    zeltolog_parse_arg(&base, &a.argc, a.argv());
    // Works on the list as the first call left it, so the order of the two calls is part of what
    // is tested.
    zeltolog_parse_arg(&sock, &a.argc, a.argv());
    EXPECT_EQ(a.words(), c.rest) << c.what;
    EXPECT_TRUE(a.terminated()) << c.what;
    EXPECT_EQ(base.level, c.baseLevel) << c.what;
    EXPECT_EQ(base.facility_mask, c.baseMask) << c.what;
    EXPECT_EQ(sock.level, c.sockLevel) << c.what;
  }
}

TEST_F(ZeltologTest, FirstHookLeavesTheRestForTheNext) {
  Args a{"prog", "-v", "zeltobase,zeltosock"};
  zeltolog_service_st base = makeService("zeltobase");
  zeltolog_parse_arg(&base, &a.argc, a.argv());
  EXPECT_EQ(base.level, 7);
  // The item is cut out together with its comma, while -v stays because another service's item
  // still follows it.
  EXPECT_EQ(a.words(), (std::vector<std::string>{"prog", "-v", "zeltosock"}));
}

TEST_F(ZeltologTest, RegistrySwitchesAddFacilities) {
  std::string reg = dir_ + "/registry.reg";
  {
    std::ofstream out(reg);
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\zeltobase]\n"
           "\"zeltothread\"=dword:00000001\n"
           "\"zeltocache\"=dword:00000000\n"
           "\"zeltolibc\"=\"1\"\n"
           "\"zeltostdc++\"=hex(b):01,00,00,00,00,00,00,00\n"
           "\"zeltoapp\"=dword:00000100\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\other]\n"
           "\"zeltocache\"=dword:00000001\n";
  }
  setenv("QUOR_REGISTRY", reg.c_str(), 1);
  // With no switches on the command line, a change to the mask can come only from the registry
  // file.
  Args a{"prog"};
  zeltolog_service_st base = makeService("zeltobase");
  base.facility_mask = 8;  // the registry only adds bits
  zeltolog_parse_arg(&base, &a.argc, a.argv());
  // The non-zero dwords add 4 and 16; 0x100 shows that values other than 1 count. The string and
  // the hex(b) value add nothing, and the zero for zeltocache does not clear the 8 set beforehand,
  // giving 28.
  EXPECT_EQ(base.facility_mask, 4u | 16u | 8u);
  EXPECT_EQ(base.level, 6);

  zeltolog_service_st missing = makeService("nokey");
  zeltolog_parse_arg(&missing, &a.argc, a.argv());
  // A service without a key of its own gains nothing from the keys of others.
  EXPECT_EQ(missing.facility_mask, 0u);

  // a registry-enabled facility lets its debug lines through
  zeltolog_service_st fresh = makeService("zeltobase");
  zeltolog_parse_arg(&fresh, &a.argc, a.argv());
  EXPECT_NE(captured([&] { zeltolog(&fresh, 4, 7, "thread debug"); }).find("DEBUG: thread debug"),
            std::string::npos);
  // Facility 1 stays off because its registry value is not a dword, so the level alone decides and
  // 7 is above 6.
  EXPECT_EQ(captured([&] { zeltolog(&fresh, 1, 7, "stdc debug"); }), "");

  // The variable is looked up again on a later call, and a file that does not exist leaves the
  // mask as it was.
  setenv("QUOR_REGISTRY", (dir_ + "/absent.reg").c_str(), 1);
  zeltolog_service_st none = makeService("zeltobase");
  zeltolog_parse_arg(&none, &a.argc, a.argv());
  EXPECT_EQ(none.facility_mask, 0u);
}

}  // namespace
