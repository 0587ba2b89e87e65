// The request's PDF parameters.
#include "pdfjoboptions.h"

namespace Quorvel {

bool hasSubmitMessage(const preview::PdfInfoSeq& info) {
  for (CORBA::ULong i = 0; i < info.length(); ++i)
    if (info[i].key == preview::PDF_INFO_SUBMIT_MSG) return true;
  return false;
}

}  // namespace Quorvel
