// The drawing operations the add-on produces and consumes, as one C++ interface: the FDF
// painter draws into it, and it is implemented both by PDF content writing and by
// forwarding to any vekt device.
#ifndef VEKTPDF_PATH_SINK_H
#define VEKTPDF_PATH_SINK_H

#include "vekt.h"

namespace vektpdf {

// Receives path construction, painting and graphics-state operations in PostScript
// semantics (painting clears the path; clip intersects and clears it). Every operation
// returns 0, or -1 with the vekt error text set.
class PathSink {
 public:
  virtual ~PathSink() = default;
  virtual int moveTo(double x, double y) = 0;
  virtual int lineTo(double x, double y) = 0;
  virtual int curveTo(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  virtual int closePath() = 0;
  virtual int newPath() = 0;
  virtual int stroke() = 0;
  virtual int fill(int rule) = 0;
  virtual int clip(int rule) = 0;
  virtual int gsave() = 0;
  virtual int grestore() = 0;
  virtual int setRgbColor(double r, double g, double b) = 0;
  virtual int setDash(const double* dashes, int count, double offset) = 0;
  virtual int setLineWidth(double width) = 0;
  virtual int setLineCap(int cap) = 0;
  virtual int setLineJoin(int join) = 0;
  virtual int setMiterLimit(double limit) = 0;
  virtual int setRop3(int rop, int sourceTransparent, int patternTransparent) = 0;
};

// Forwards every operation to the slots of a vekt device (not owned).
class DeviceSink final : public PathSink {
 public:
  explicit DeviceSink(vekt_device* dev) : dev_(dev) {}
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;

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

 private:
  vekt_device* dev_;
};

}  // namespace vektpdf

#endif  // VEKTPDF_PATH_SINK_H
