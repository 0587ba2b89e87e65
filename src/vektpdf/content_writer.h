// PDF content-stream writer: turns drawing operations into the operators of a page or
// form content stream, keeping PostScript path semantics and the extent of what it paints.
#ifndef VEKTPDF_CONTENT_WRITER_H
#define VEKTPDF_CONTENT_WRITER_H

#include <set>
#include <string>
#include <vector>

#include "vektpdf/path_sink.h"

namespace vektpdf {

// Appends v to out as a PDF number (at most `decimals` decimals, C locale, no exponent).
void appendPdfNumber(std::string* out, double v, int decimals = 4);

// The PDF blend mode that stands in for a PCL raster operation, or NULL for Normal.
const char* blendModeForRop(int rop);

// The resource name under which content refers to the graphics state with a blend mode.
std::string extGStateName(const std::string& blendMode);

// Collects content-stream operators for one page or form. Not thread-safe; one owner.
class ContentWriter final : public PathSink {
 public:
  ContentWriter() = default;
  ContentWriter(const ContentWriter&) = delete;
  ContentWriter& operator=(const ContentWriter&) = delete;

  int moveTo(double x, double y) override;
  int lineTo(double x, double y) override;
  int curveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
  int closePath() override;
  int newPath() override;
  int stroke() override;
  int fill(int rule) override;
  int clip(int rule) override;
  int gsave() override;
  int grestore() override;
  int setRgbColor(double r, double g, double b) override;
  int setDash(const double* dashes, int count, double offset) override;
  int setLineWidth(double width) override;
  int setLineCap(int cap) override;
  int setLineJoin(int join) override;
  int setMiterLimit(double limit) override;
  int setRop3(int rop, int sourceTransparent, int patternTransparent) override;

  // Appends operators written elsewhere (they must leave the graphics state balanced).
  void appendRaw(const std::string& ops) { out_ += ops; }

  // The content so far with every open save closed, and the writer emptied for a new
  // page; blendModes (when not NULL) receives the blend modes it refers to. Blend modes
  // and extent are reset as well.
  std::string take(std::set<std::string>* blendModes = nullptr);

  // True when nothing has been painted since the last take().
  bool empty() const { return !painted_; }

  // Extent of everything painted (strokes widened by half their width); false when
  // nothing has been painted.
  bool extent(double box[4]) const;

  // Blend modes the content refers to (resource names from extGStateName).
  const std::set<std::string>& blendModes() const { return blendModes_; }

 private:
  int point(double* x, double* y, const char* op);
  void addExtent(double x, double y, double grow);
  // Widens the current path's box to hold (x, y); the first point makes the box.
  void addPathPoint(double x, double y);
  void paintPath(const char* op, double grow);

  std::string out_;   // operators written so far
  std::string path_;  // the current path, kept until it is painted or dropped
  bool hasPoint_ = false;
  double curX_ = 0, curY_ = 0, startX_ = 0, startY_ = 0;
  // Points of the current path, for the extent.
  double pathBox_[4] = {0, 0, 0, 0};
  bool pathHasBox_ = false;
  int depth_ = 0;  // open saves
  // Line width per save level, for the extent of strokes.
  double lineWidth_ = 1.0;
  std::vector<double> widthStack_;  // widths saved by gsave
  std::set<std::string> blendModes_;
  bool painted_ = false;
  double box_[4] = {0, 0, 0, 0};
};

}  // namespace vektpdf

#endif  // VEKTPDF_CONTENT_WRITER_H
