// Small PDF documents written by hand for tests, and the reading of pdfsig's report.
#ifndef QUOR_TESTS_SUPPORT_TESTPDF_H
#define QUOR_TESTS_SUPPORT_TESTPDF_H

#include <cstdio>
#include <string>
#include <vector>

namespace QuorTest {

// A PDF file of the given object bodies, numbered from 1 (object 1 the catalog), with a
// cross-reference table that is right for them.
inline std::string buildPdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char entry[32];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A document of `pages` empty pages under one flat /Kids array: large enough that opening
// it takes a while, within every bound on what a request may hold.
inline std::string flatPagesPdf(int pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids +
                    "] >>");
  for (int i = 0; i < pages; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  return buildPdf(objects);
}

// A stream object's text: the dictionary entries `dict` and the data, its /Length added.
inline std::string streamObject(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Per signature of pdfsig's report, in order: true where its digest verified.
inline std::vector<bool> pdfsigVerdicts(const std::string& report) {
  std::vector<bool> valid;
  for (size_t at = report.find("Signature #"); at != std::string::npos;
       at = report.find("Signature #", at + 1)) {
    const size_t next = report.find("Signature #", at + 1);
    const std::string part = report.substr(at, next == std::string::npos ? next : next - at);
    valid.push_back(part.find("Signature is Valid") != std::string::npos);
  }
  return valid;
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_TESTPDF_H
