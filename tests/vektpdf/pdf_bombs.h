// Generators of small PDF files that claim far more than their bytes hold: cross-reference
// streams of millions of rows, pages by the hundred thousand in object streams, page trees
// of direct nodes over shared /Kids arrays. Shared by the tests and the bench.
#ifndef QUOR_TESTS_VEKTPDF_PDF_BOMBS_H
#define QUOR_TESTS_VEKTPDF_PDF_BOMBS_H

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vpt {

inline std::string deflated(const std::string& data) {
  Pl_Buffer out("deflated");
  Pl_Flate flate("deflate", &out, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  std::unique_ptr<Buffer> buf(out.getBuffer());
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Appends `value` as `width` big-endian bytes.
inline void putBigEndian(std::string* s, unsigned long long value, int width) {
  for (int i = width - 1; i >= 0; --i) s->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One cross-reference row of the /W [1 4 2] layout.
struct XrefRow {
  int type;                  // 0 free, 1 at an offset, 2 in an object stream
  unsigned long long field;  // offset, or the object stream's number
  unsigned index;            // generation, or the index in the object stream
};

// The text of a cross-reference stream object `number` at `offset`, of the rows given.
inline std::string xrefStream(size_t number, size_t offset, const std::vector<XrefRow>& rows,
                              size_t extraRows = 0, XrefRow extra = {0, 0, 0}) {
  std::string data;
  data.reserve((rows.size() + extraRows) * 7);
  auto put = [&data](const XrefRow& r) {
    putBigEndian(&data, static_cast<unsigned>(r.type), 1);
    putBigEndian(&data, r.field, 4);
    putBigEndian(&data, r.index, 2);
  };
  for (const XrefRow& r : rows) put(r);
  for (size_t i = 0; i < extraRows; ++i) put(extra);
  const std::string packed = deflated(data);
  return std::to_string(number) + " 0 obj\n<< /Type /XRef /Size " +
         std::to_string(rows.size() + extraRows) +
         " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " +
         std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n" +
         "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
}

// A PDF 1.5 file of the given plain objects (numbered from 1), then a cross-reference
// stream (the next object) whose rows for them are followed by `extraRows` rows `extra`.
inline std::string withXrefStream(const std::vector<std::string>& objects, size_t extraRows = 0,
                                  XrefRow extra = {0, 0, 0}) {
  std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  std::vector<XrefRow> rows = {{0, 0, 65535}};
  for (size_t i = 0; i < objects.size(); ++i) {
    rows.push_back({1, pdf.size(), 0});
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  rows.push_back({1, pdf.size(), 0});
  return pdf + xrefStream(rows.size() - 1, pdf.size(), rows, extraRows, extra);
}

// One page whose cross-reference stream goes on with `rows` rows, free ones or ones that
// all name the page's own bytes as a further object.
inline std::string xrefRowBomb(size_t rows, bool naming) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
  XrefRow extra = {0, 0, 0};
  if (naming) extra = {1, withXrefStream(objects).find("3 0 obj"), 0};
  return withXrefStream(objects, rows, extra);
}

// `pages` pages in object streams of 10,000 each under one flat /Kids array, with an
// honest /Count or none.
inline std::string objectStreamPages(size_t pages, bool counted = true) {
  constexpr size_t kPerStream = 10000;
  // 1 the catalog, 2 the /Pages node, 3 its /Kids; the pages from 4; the object streams
  // after them; the cross-reference stream last.
  const size_t firstPage = 4, firstStream = firstPage + pages;
  const size_t streams = (pages + kPerStream - 1) / kPerStream;
  std::string kids = "[";
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(firstPage + i) + " 0 R ";
  kids += "]";
  const std::vector<std::string> plain = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages " + (counted ? "/Count " + std::to_string(pages) : "") +
          " /Kids 3 0 R >>",
      kids};
  std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  std::vector<XrefRow> rows = {{0, 0, 65535}};
  for (size_t i = 0; i < plain.size(); ++i) {
    rows.push_back({1, pdf.size(), 0});
    pdf += std::to_string(i + 1) + " 0 obj\n" + plain[i] + "\nendobj\n";
  }
  for (size_t i = 0; i < pages; ++i)
    rows.push_back({2, firstStream + i / kPerStream, static_cast<unsigned>(i % kPerStream)});
  for (size_t s = 0; s < streams; ++s) {
    std::string header, body;
    const size_t n = std::min(kPerStream, pages - s * kPerStream);
    for (size_t i = 0; i < n; ++i) {
      header += std::to_string(firstPage + s * kPerStream + i) + " " +
                std::to_string(body.size()) + " ";
      body += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>\n";
    }
    const std::string packed = deflated(header + body);
    rows.push_back({1, pdf.size(), 0});
    pdf += std::to_string(firstStream + s) + " 0 obj\n<< /Type /ObjStm /N " +
           std::to_string(n) + " /First " + std::to_string(header.size()) +
           " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
           " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  }
  rows.push_back({1, pdf.size(), 0});
  return pdf + xrefStream(rows.size() - 1, pdf.size(), rows);
}

// The bodies of a file of `count` objects: one page and `count - 3` empty dictionaries
// (for buildPdf).
inline std::vector<std::string> manyObjects(size_t count) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
  while (objects.size() < count) objects.push_back("<< >>");
  return objects;
}

// The bodies of a page tree of `levels` levels: /Kids array k (an object) holds two direct
// /Pages nodes whose /Kids are both array k + 1; the last array holds one direct page. No
// loop and no /Count, but 2^levels pages for a reader that lists them (for buildPdf).
inline std::vector<std::string> directNodesOverSharedKids(int levels) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids 3 0 R >>"};
  for (int k = 0; k < levels; ++k) {
    const std::string node = "<< /Type /Pages /Kids " + std::to_string(4 + k) + " 0 R >>";
    objects.push_back("[" + node + " " + node + "]");
  }
  objects.push_back("[<< /Type /Page /MediaBox [0 0 200 100] >>]");
  return objects;
}

}  // namespace vpt

#endif  // QUOR_TESTS_VEKTPDF_PDF_BOMBS_H
