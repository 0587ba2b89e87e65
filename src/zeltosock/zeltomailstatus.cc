// The daemon's status mail: the status text with mail headers, kept in the daemon's
// fallback file and sent through an SMTP client transport.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "zeltodaemon.h"
#include "zeltoemailtrans.h"
#include "zeltofd.h"
#include "zeltosock/zeltosockutil.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {

// Replaces the file's content with `text`.  Refuses to follow a link planted at the
// path and keeps the file private to the daemon's user.
void writeFallback(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw CException(facTrans, 3, "open of %s failed", path.c_str());
  if (fchmod(fd.get(), 0600) != 0) {
    throw CException(facTrans, 3, errno, "chmod of %s failed", path.c_str());
  }
  if (!writeAll(fd.get(), text)) {
    throw CException(facTrans, 3, errno, "write of %s failed", path.c_str());
  }
  if (fd.close() != 0) throw CException(facTrans, 3, "close of %s failed", path.c_str());
}

std::string mailDate() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
           local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
           local.tm_sec, sign, offset / 60, offset % 60);
  return text;
}

}  // namespace

void Daemon::mailStatus(const std::string& text, EmailClientTransport& mail) const {
  char host[80] = "<unknown>";
  if (gethostname(host, sizeof host) != 0) snprintf(host, sizeof host, "<unknown>");
  host[sizeof host - 1] = '\0';
  const std::string dumpPath = getDumpPath();

  std::ostringstream os;
  os << "From: " << mail.getSender() << "\n"
     << "To: " << mail.getAddressee() << "\n"
     << "Subject: Host " << host << " " << dumpPath << "\n"
     << "Date: " << mailDate() << "\n"
     << "Content-Type: text/plain;\n"
     << " charset=ISO-8859-1\n"
     << "Content-Transfer-Encoding: 8bit\n"
     << "\n"  // the headers end here; without it the text would be read as headers
     << text;
  getStatus(os);
  const std::string message = os.str();

  try {
    writeFallback(dumpPath, message);
  } catch (...) {
    logCaughtException();
    zeltolog(facTrans, 3, "Exception caught writing fallback log <%s>.", dumpPath.c_str());
  }

  mail.openWriteDoc("text/plain");
  size_t done = 0;
  while (done < message.size()) {
    int n = mail.write(message.data() + done, static_cast<int>(message.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  mail.closeWriteDoc();
}

}  // namespace Sock
}  // namespace Zelto
