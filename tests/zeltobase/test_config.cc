// Tests of the configuration options: command-line settings, the file format, the order
// in which values replace each other, the typed getters and every error text.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "testargs.h"
#include "zeltoconfig.h"
#include "zeltoexception.h"

namespace {

using QuorTest::Args;
using Zelto::ConfigFileError;
using Zelto::ConfigOptions;

// Option errors are errors (priority 3) of the zeltostdc++ facility.
template <typename Fn>
std::string errorOf(Fn fn) {
  return basetest::stdCxxErrorOf(fn);
}

// Each test gets its own new directory, so files that two tests write under the same name never
// meet. The path is known only once SetUp has run.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/zeltoconfig-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so the text is complete before the path is returned. Binary mode keeps "\r\n" as given.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ConfigTest, CommandLineSettingsAreTakenOut) {
  // Ten words go in and five stay. "--b=" also takes "two words" away, "--c=x=y" splits at its
  // first equals sign, and "-n", "--plain" and "-d=3" stay because a setting needs both the two
  // dashes and an equals sign.
  Args a{"prog", "--a=1", "-n", "--b=", "two words", "--c=x=y", "--plain", "-d=3", "--=e", "last"};
  ConfigOptions o("test");
  o.parseCmdLine(a.argc, a.argv());
  EXPECT_EQ(a.words(), (std::vector<std::string>{"prog", "-n", "--plain", "-d=3", "last"}));
  EXPECT_TRUE(a.terminated());
  EXPECT_EQ(o.getValue("a"), "1");
  EXPECT_EQ(o.getValue("b"), "two words");
  EXPECT_EQ(o.getValue("c"), "x=y");
  // "--=e" has nothing between the dashes and the equals sign, and the empty string is a key like
  // any other.
  EXPECT_EQ(o.getValue(""), "e");
  // Words left in the argument list must not be stored as options as well.
  EXPECT_EQ(errorOf([&] { o.getValue("plain"); }), "test: String option plain not found.");
  EXPECT_EQ(errorOf([&] { o.getValue("-d"); }), "test: String option -d not found.");
}

TEST_F(ConfigTest, BothCommandLineFormsSetTheSameValue) {
  for (auto words : {std::initializer_list<const char*>{"prog", "--key=v w", "x"},
                     std::initializer_list<const char*>{"prog", "--key=", "v w", "x"}}) {
    Args a(words);
    ConfigOptions o("t");
    o.parseCmdLine(a.argc, a.argv());
    EXPECT_EQ(o.getValue("key"), "v w");
    EXPECT_EQ(a.words(), (std::vector<std::string>{"prog", "x"}));
    EXPECT_TRUE(a.terminated());
  }
}

TEST_F(ConfigTest, CommandLineValueIsNotStrippedAndLaterOneWins) {
  // "--k= padded " is stored first, then "--k=" swallows "--j=second" as its value and replaces
  // it. The two settings of k use up three words, and "--j=third" is left to set j.
  Args a{"prog", "--k= padded ", "--k=", "--j=second", "--j=third"};
  ConfigOptions o("t");
  o.parseCmdLine(a.argc, a.argv());
  // "--k=" takes the next argument, whatever it is
  EXPECT_EQ(o.getValue("k"), "--j=second");
  // "--j=second" became the value of k, so j was set just once, by the last word.
  EXPECT_EQ(o.getValue("j"), "third");
  EXPECT_EQ(a.argc, 1);

  Args b{"prog", "--k= padded "};
  // A second parse into the same object replaces the value of k. Its blanks stay on both sides,
  // unlike those around a value read from a file.
  o.parseCmdLine(b.argc, b.argv());
  EXPECT_EQ(o.getValue("k"), " padded ");
}

TEST_F(ConfigTest, KeyWithEqualsAsLastArgumentIsEmpty) {
  // "--empty=" has no following word to take, so the value is empty and the parser must not reach
  // for the terminator behind the last argument.
  Args a{"prog", "-x", "--empty="};
  ConfigOptions o("t");
  o.parseCmdLine(a.argc, a.argv());
  EXPECT_EQ(o.getValue("empty"), "");
  EXPECT_EQ(a.words(), (std::vector<std::string>{"prog", "-x"}));
  EXPECT_TRUE(a.terminated());
}

TEST_F(ConfigTest, FileFormat) {
  std::string path = write("a.conf",
                           "# comment = ignored\n"
                           "\n"
                           "   \t\r\n"
                           "  spaced key  =  value = with = signs \t\r\n"
                           "=under empty key\n"
                           "novalue=\n"
                           "crlf = yes\r\n"
                           "dup = first\n"
                           "dup = second\n"
                           "last = no line feed");
  ConfigOptions o("file");
  o.loadFile(path);
  // The first equals sign ends the key and the later ones belong to the value. Blanks, the tab and
  // the carriage return are trimmed from the outside, while the blank inside "spaced key" stays.
  EXPECT_EQ(o.getValue("spaced key"), "value = with = signs");
  EXPECT_EQ(o.getValue(""), "under empty key");
  EXPECT_EQ(o.getValue("novalue"), "");
  // "yes" with a carriage return behind it is no boolean word, so a true result also proves that
  // the line ending was cut off.
  EXPECT_TRUE(o.getBool("crlf"));
  EXPECT_EQ(o.getValue("dup"), "second");
  EXPECT_EQ(o.getValue("last"), "no line feed");
  // The comment line holds an equals sign, so without the comment rule it would have become an
  // option with this key.
  EXPECT_EQ(errorOf([&] { o.getValue("# comment"); }), "file: String option # comment not found.");
}

TEST_F(ConfigTest, IndentedHashIsNoComment) {
  // A hash starts a comment only in the first column. The empty line counts too, so the bad line
  // is number 3.
  std::string path = write("b.conf", "a = 1\n\n \t# not a comment\nb = 2\n");
  ConfigOptions o("t");
  EXPECT_EQ(errorOf([&] { o.loadFile(path); }),
            "config file " + path + ":3: No = sign found.");
  // entries before the bad line stay, later ones were never read
  EXPECT_EQ(o.getInt("a"), 1);
  // The default of -1 comes back because b was not stored; without a default the getter would
  // throw.
  EXPECT_EQ(o.getInt("b", -1), -1);
}

TEST_F(ConfigTest, FileErrors) {
  ConfigOptions o("t");
  std::string missing = dir_ + "/missing.conf";
  EXPECT_EQ(errorOf([&] { o.loadFile(missing); }), "Cannot open config file " + missing + ".");
  // A directory gives the same text as a missing file, so the error number checked below is what
  // separates the two.
  EXPECT_EQ(errorOf([&] { o.loadFile(dir_); }), "Cannot open config file " + dir_ + ".");
  // reading from the start of the process's own memory fails with an I/O error
  EXPECT_EQ(errorOf([&] { o.loadFile("/proc/self/mem"); }),
            "config file /proc/self/mem:1: Read error.");
  // callers tell these apart from content errors by type and system error number
  const struct {
    std::string path;
    int error;
  } cases[] = {{missing, ENOENT}, {dir_, EISDIR}, {"/proc/self/mem", EIO}};
  for (const auto& c : cases) {
    try {
      o.loadFile(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const ConfigFileError& e) {
      EXPECT_EQ(e.getError(), c.error) << c.path;
    }
  }
  std::string bad = write("bad.conf", "no equals sign\n");
  // EXPECT_THROW also accepts types derived from the named one, so the inner handler is what
  // notices a ConfigFileError. It throws again so that the outer check still sees the exception.
  EXPECT_THROW(
      {
        try {
          o.loadFile(bad);
        } catch (const ConfigFileError&) {
          ADD_FAILURE() << "a content error reported as a file error";
          throw;
        }
      },
      Zelto::Exception);
}

TEST_F(ConfigTest, FileValuesOverrideCommandLineValues) {
  // Values replace each other in the order they are loaded: port goes from 1 to 2 to 3, while
  // host, which neither file names, keeps its command-line value.
  Args a{"prog", "--port=1", "--host=cmd"};
  ConfigOptions o("t");
  o.parseCmdLine(a.argc, a.argv());
  std::string first = write("first.conf", "port = 2\n");
  std::string second = write("second.conf", "port = 3\n");
  o.loadFile(first);
  EXPECT_EQ(o.getInt("port"), 2);
  o.loadFile(second);
  EXPECT_EQ(o.getInt("port"), 3);
  EXPECT_EQ(o.getValue("host"), "cmd");
}

TEST_F(ConfigTest, GettersWithoutDefaultNameTableAndKey) {
  ConfigOptions o("quorveld");
  // The constructor's argument is the prefix of the message, and each getter names its own type in
  // it.
  EXPECT_EQ(errorOf([&] { o.getValue("k"); }), "quorveld: String option k not found.");
  EXPECT_EQ(errorOf([&] { o.getInt("k"); }), "quorveld: Integer option k not found.");
  EXPECT_EQ(errorOf([&] { o.getUInt("k"); }), "quorveld: Unsigned integer option k not found.");
  EXPECT_EQ(errorOf([&] { o.getDouble("k"); }), "quorveld: Floating point option k not found.");
  EXPECT_EQ(errorOf([&] { o.getBool("k"); }), "quorveld: Boolean option k not found.");
}

TEST_F(ConfigTest, TypedGettersConvertUnderTheClassicLocale) {
  // 4000000000 is beyond the signed 32-bit range, so it can be returned only if the text is
  // converted as unsigned. "2.5e1" stands for 25.
  Args a{"prog", "--i=-4", "--u=4000000000", "--d=2.5e1", "--b=yes", "--s= x ", "--w=word",
         "--neg=-1"};
  ConfigOptions o("t");
  o.parseCmdLine(a.argc, a.argv());
  EXPECT_EQ(o.getInt("i"), -4);
  EXPECT_EQ(o.getUInt("u"), 4000000000u);
  EXPECT_DOUBLE_EQ(o.getDouble("d"), 25.0);
  EXPECT_TRUE(o.getBool("b"));
  EXPECT_EQ(o.getValue("s"), " x ");
  EXPECT_EQ(o.getInt("i", 9), -4);
  EXPECT_EQ(o.getUInt("u", 9u), 4000000000u);
  EXPECT_DOUBLE_EQ(o.getDouble("d", 9.0), 25.0);
  EXPECT_TRUE(o.getBool("b", false));
  EXPECT_EQ(o.getValue("s", "def"), " x ");
  // A failed conversion names the value but neither the key nor the name given to the constructor.
  EXPECT_EQ(errorOf([&] { o.getUInt("neg"); }), "value <-1> is not an unsigend integer.");
}

TEST_F(ConfigTest, DefaultOnlyForAbsentKeys) {
  Args a{"prog", "--w=word"};
  ConfigOptions o("t");
  o.parseCmdLine(a.argc, a.argv());
  EXPECT_EQ(o.getInt("absent", 5), 5);
  EXPECT_EQ(o.getUInt("absent", 6u), 6u);
  EXPECT_DOUBLE_EQ(o.getDouble("absent", 0.5), 0.5);
  EXPECT_FALSE(o.getBool("absent", false));
  EXPECT_EQ(o.getValue("absent", "def"), "def");
  // The key exists, so its bad value is an error and the default of 5 must not hide it.
  EXPECT_EQ(errorOf([&] { o.getInt("w", 5); }), "value <word> is not an integer.");
  EXPECT_EQ(errorOf([&] { o.getUInt("w", 5u); }), "value <word> is not an unsigend integer.");
  EXPECT_EQ(errorOf([&] { o.getDouble("w", 5.0); }),
            "value <word> is not a floating point number.");
  EXPECT_EQ(errorOf([&] { o.getBool("w", true); }), "value <word> is not a boolean value.");
  EXPECT_EQ(errorOf([&] { o.getInt("w"); }), "value <word> is not an integer.");
}

TEST_F(ConfigTest, EntriesAreLoggedOnlyForDebugOrFacility) {
  std::string path = write("log.conf", "\nkey = value\n");
  const std::string line = "config file " + path + ":2: key=key, value=value.";
  // The log service is shared by the whole process, so all its settings are copied here and put
  // back after each change.
  zeltolog_service_st saved = *Zelto::log_service;
  ConfigOptions o("t");
  EXPECT_EQ(basetest::captureLog([&] { o.loadFile(path); }).find(line), std::string::npos);

  // Level 7 lets debug lines through with the facility mask left alone.
  Zelto::log_service->level = 7;
  std::string out = basetest::captureLog([&] { o.loadFile(path); });
  EXPECT_NE(out.find("DEBUG: " + line + "\n"), std::string::npos) << out;
  *Zelto::log_service = saved;

  // The level is back at its saved value here, so the facility bit alone has to let the debug line
  // through.
  Zelto::log_service->facility_mask = Zelto::facStdCxx;
  out = basetest::captureLog([&] { o.loadFile(path); });
  EXPECT_NE(out.find("DEBUG: " + line + "\n"), std::string::npos) << out;
  *Zelto::log_service = saved;
}

}  // namespace
