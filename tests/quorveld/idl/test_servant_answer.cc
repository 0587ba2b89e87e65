// The renderer's answer to a failed operation, with fake job runners that fail as the
// real ones and the layers under them do: what the client receives, and the error line.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <string>

#include "servantanswer.h"
#include "stderrcapture.h"
#include "zeltoexception.h"

namespace {

// What a client would see: the exception's kind and its one field.
std::string received(const std::function<int()>& runner) {
  try {
    int result = Quorvel::answer("renderPdf", runner);
    return "result:" + std::to_string(result);
  } catch (const preview::DRMError& e) {
    return std::string("DRMError:") + e.message.in();
  } catch (const preview::IOError& e) {
    return std::string("IOError:") + e.message.in();
  } catch (const preview::Timeout& e) {
    return "Timeout:" + std::to_string(e.value);
  } catch (const preview::VEKTError& e) {
    return std::string("VEKTError:") + e.message.in();
  } catch (const CORBA::Exception& e) {
    return std::string("undeclared:") + e._name();
  } catch (...) {
    return "undeclared:other";
  }
}

struct Case {
  const char* what;
  std::function<int()> runner;
  std::string expected;
  std::string logLine;  // empty: no line is written
};

TEST(ServantAnswer, MapsEveryFailureOfARunnerToADeclaredException) {
  // A Zelto error's text, as the client must see it.
  const std::string zeltoText =
      Zelto::CException(1, 3, ENOSPC, "Cannot write %s", "cache file").what();
  const Case cases[] = {
      {"result", [] { return 7; }, "result:7", ""},
      {"DRM error", []() -> int { throw preview::DRMError("PDF file is encrypted."); },
       "DRMError:PDF file is encrypted.", ""},
      {"I/O error", []() -> int { throw preview::IOError("Unsupported MIME type x/y."); },
       "IOError:Unsupported MIME type x/y.", ""},
      {"time-out", []() -> int { throw preview::Timeout(42); }, "Timeout:42", ""},
      {"render error", []() -> int { throw preview::VEKTError("Invalid HPGL."); },
       "VEKTError:Invalid HPGL.", ""},
      {"client stream gone", []() -> int { throw CORBA::TRANSIENT(); }, "IOError:TRANSIENT",
       "ERROR: renderPdf: Caught TRANSIENT."},
      {"client stream broke", []() -> int { throw CORBA::COMM_FAILURE(); },
       "IOError:COMM_FAILURE", "ERROR: renderPdf: Caught COMM_FAILURE."},
      {"cache error",
       []() -> int { throw Zelto::CException(1, 3, ENOSPC, "Cannot write %s", "cache file"); },
       "IOError:" + zeltoText, "ERROR: renderPdf: " + zeltoText},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, "IOError:std::bad_alloc",
       "ERROR: renderPdf: std::bad_alloc"},
      {"unknown", []() -> int { throw 3; }, "IOError:Caught unknown exception.",
       "ERROR: renderPdf: Caught unknown exception."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuorTest::StderrCapture log;
    EXPECT_EQ(c.expected, received(c.runner));
    if (c.logLine.empty()) {
      EXPECT_EQ(std::string::npos, log.text().find("renderPdf")) << log.text();
    } else {
      EXPECT_NE(std::string::npos, log.text().find(c.logLine)) << log.text();
    }
  }
}

}  // namespace
