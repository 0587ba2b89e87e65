// The job helpers.
#include "jobhelpers.h"

#include <cstdio>

namespace Quorvel {

// Converts client-supplied texts and streams into values the jobs use; the functions share no
// state, and an exception from a stream call passes straight to the caller.
void parseColor(const char* text, double rgb[3]) {
  unsigned r = 0;
  unsigned g = 0;
  unsigned b = 0;
  // All three pairs must be read, so "#ff80" gives red as a whole, not a half-read colour. Text
  // after the sixth digit is ignored.
  if (text != nullptr && std::sscanf(text, "#%2x%2x%2x", &r, &g, &b) == 3) {
    rgb[0] = r / 255.0;
    rgb[1] = g / 255.0;
    rgb[2] = b / 255.0;
  } else {
    rgb[0] = 1.0;
    rgb[1] = 0.0;
    rgb[2] = 0.0;
  }
}

void writeAnnotationKey(std::ostream& os, const preview::AnnotationSeq& annotations) {
  for (CORBA::ULong i = 0; i < annotations.length(); ++i) {
    const preview::Annotation& annotation = annotations[i];
    CORBA::String_var uniqueName = annotation.stream->getUniqueName();
    CORBA::String_var prettyName = annotation.stream->getPrettyName();
    const double timestamp = annotation.stream->getTimestamp();
    // At the default precision of 6, 1700000000 would print as 1.7e+09 and different timestamps
    // would yield the same key.
    os.precision(16);
    os << ";" << annotation.paramB.in() << ":" << uniqueName.in() << ":" << prettyName.in()
       << ":" << timestamp;
  }
}

JobIdentity clientJobIdentity(const char* resultKind, preview::IMimeInputStream_ptr input,
                              const std::function<std::string()>& makeTag,
                              const char* stamp) {
  CORBA::String_var uniqueName = input->getUniqueName();
  CORBA::String_var prettyName = input->getPrettyName();
  JobIdentity identity;
  identity.inputUniqueName = uniqueName.in();
  identity.inputPrettyName = prettyName.in();
  identity.inputUniqueTag = makeTag();
  identity.stamp = stamp != nullptr ? stamp : "";
  identity.inputTimestamp = input->getTimestamp();
  identity.resultKind = resultKind;
  return identity;
}

std::string replaceExtension(const std::string& name, const char* suffix) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  // "report.docx" has its dot at 6 and 11 - 5 = 6, so it passes; a five-character extension does
  // not. The size test keeps the unsigned subtraction from wrapping for names like "a.b".
  if (name.size() >= 5 && dot < name.size() - 5) return name;
  return name.substr(0, dot) + (suffix != nullptr ? suffix : "");
}

}  // namespace Quorvel
