// Forwarding of drawing operations to a vekt device's slot table.
#include "vektpdf/path_sink.h"

namespace vektpdf {

// Passes each drawing operation to the matching slot in the device's type table and hands back
// that slot's result, so no argument is checked, buffered or converted on the way. Points and
// colours arrive as separate doubles and are packed into arrays on the stack, which last only
// until the slot returns. The sink keeps a bare pointer to the device, so the device must outlive
// it.
int DeviceSink::moveTo(double x, double y) {
  const double p[2] = {x, y};
  return dev_->type->moveto(dev_, p);
}

int DeviceSink::lineTo(double x, double y) {
  const double p[2] = {x, y};
  return dev_->type->lineto(dev_, p);
}

// The slot takes the two control points first and the end point last, the same order as the
// arguments.
int DeviceSink::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double a[2] = {x1, y1}, b[2] = {x2, y2}, c[2] = {x3, y3};
  return dev_->type->curveto(dev_, a, b, c);
}

int DeviceSink::closePath() { return dev_->type->closepath(dev_); }
int DeviceSink::newPath() { return dev_->type->newpath(dev_); }
int DeviceSink::stroke() { return dev_->type->stroke(dev_); }
int DeviceSink::fill(int rule) { return dev_->type->fill(dev_, rule); }
int DeviceSink::clip(int rule) { return dev_->type->clip(dev_, rule); }
int DeviceSink::gsave() { return dev_->type->gsave(dev_); }
int DeviceSink::grestore() { return dev_->type->grestore(dev_); }

int DeviceSink::setRgbColor(double r, double g, double b) {
  const double c[3] = {r, g, b};
  return dev_->type->setrgbcolor(dev_, c);
}

int DeviceSink::setDash(const double* dashes, int count, double offset) {
  return dev_->type->setdash(dev_, dashes, count, offset);
}

int DeviceSink::setLineWidth(double width) { return dev_->type->setlinewidth(dev_, width); }
int DeviceSink::setLineCap(int cap) { return dev_->type->setlinecap(dev_, cap); }
int DeviceSink::setLineJoin(int join) { return dev_->type->setlinejoin(dev_, join); }
int DeviceSink::setMiterLimit(double limit) { return dev_->type->setmiterlimit(dev_, limit); }

int DeviceSink::setRop3(int rop, int sourceTransparent, int patternTransparent) {
  return dev_->type->setrop3(dev_, rop, sourceTransparent, patternTransparent);
}

}  // namespace vektpdf
