// The public reader of the library: owns the input streams and devices, lays the plot out
// on the page (frames side by side), calls the page and frame callbacks and hands the
// interpreter's paths to the current device in page coordinates.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "vekt.h"
#include "vekt/hpgl_canvas.h"
#include "vekt/hpgl_interp.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"

namespace {

// Points per plotter unit (0.025 mm).
constexpr double kPointsPerPlu = 72.0 / 1016.0;

struct Box {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  bool empty = true;
  void add(double x, double y) {
    if (empty) {
      llx = urx = x;
      lly = ury = y;
      empty = false;
      return;
    }
    llx = std::fmin(llx, x);
    lly = std::fmin(lly, y);
    urx = std::fmax(urx, x);
    ury = std::fmax(ury, y);
  }
  void add(const Box& b) {
    if (b.empty) return;
    add(b.llx, b.lly);
    add(b.urx, b.ury);
  }
};

}  // namespace

struct vekt_reader {
  // Everything handed to the reader, kept until it is destroyed; the last of each is the
  // one in use.
  std::vector<vekt_istream*> streams;
  std::vector<vekt_device*> devices;

  std::atomic<bool> interrupted{false};
  int currentPen = 1;
  const vekt::HpglInterp* running = nullptr;

  // Left edge of each frame's own extent (plot coordinates before the frame is shifted;
  // NaN for an empty frame), as the last read measured it: a frame is shifted so that its
  // left edge meets the right edge of the frame before.
  std::vector<double> frameLefts;
  bool layoutKnown = false;

  // Page layout: identity until a dynamic page is set.
  bool dynamic = false;
  double pageBox[4] = {0, 0, 0, 0};  // plot coordinates
  double pageMatrix[6] = {0, 0, 1, 0, 0, 1};

  void* pageContext = nullptr;
  vekt_asset_func pageFunc = nullptr;
  void* frameContext = nullptr;
  vekt_asset_func frameFunc = nullptr;

  std::string stampText;
  std::string stampEncoding;
  double stampBox[4] = {0, 0, 0, 0};
  double stampSize = 0;
};

namespace vekt {
namespace {

// Sends the interpreter's output to a device, page-mapped, and keeps the frame layout.
class DeviceCanvas : public HpglCanvas {
 public:
  DeviceCanvas(vekt_reader* r, vekt_device* dev) : r_(r), dev_(dev) {
    scale_ = std::sqrt(std::fabs(vekt_matrix_det(r->pageMatrix)));
    updateMatrix();
  }

  int setColor(const double rgb[3]) override { return dev_->type->setrgbcolor(dev_, rgb); }

  int setRop(int rop, int s, int p) override { return setRop3(dev_, rop, s, p); }

  int stroke(const HpglPath& path, const HpglStrokeStyle& st) override {
    if (path.empty()) return 0;
    if (lineState(st) != 0) return -1;
    if (emit(path, st.width * kPointsPerPlu / 2) != 0) return -1;
    return vekt::stroke(dev_);
  }

  int fill(const HpglPath& path, int rule) override {
    if (path.empty()) return 0;
    if (emit(path, 0) != 0) return -1;
    return vekt::fill(dev_, rule);
  }

  int pushClip(const HpglPath& path, int rule) override {
    if (gsave(dev_) != 0) return -1;
    Box b = bounds(path, 0);
    if (!clips_.empty()) b = intersect(b, clips_.back());
    clips_.push_back(b);
    if (newPath(dev_) != 0 || emitPath(path) != 0) return -1;
    return clip(dev_, rule);
  }

  int popClip() override {
    if (!clips_.empty()) clips_.pop_back();
    lineKnown_ = false;
    return grestore(dev_);
  }

  int frameEnd() override {
    if (frameCallback() != 0) return -1;
    lineKnown_ = false;
    advance();
    return 0;
  }

  void setUserMatrix(const double m[6]) override { std::memcpy(user_, m, sizeof user_); }

  // End of input: the last frame's callback when it holds anything.
  int finishFrames() {
    if (!frame_.empty && frameCallback() != 0) return -1;
    all_.add(frame_);
    lefts_.push_back(frame_.empty ? NAN : frame_.llx - offsetX_);
    checkGuesses();
    return 0;
  }

  const Box& extent() const { return all_; }

  // The frames' left edges as this read measured them; guessed() tells whether a frame
  // was placed before its left edge was known, and placed wrongly.
  const std::vector<double>& lefts() const { return lefts_; }
  bool guessed() const { return guessed_; }

 private:
  void updateMatrix() {
    const double plot[6] = {offsetX_, 0, kPointsPerPlu, 0, 0, kPointsPerPlu};
    vekt_matrix_multiply(m_, plot, r_->pageMatrix);
  }

  int frameCallback() {
    if (!r_->frameFunc) return 0;
    double box[4];
    if (frame_.empty) {
      box[0] = box[2] = offsetX_;
      box[1] = box[3] = 0;
    } else {
      box[0] = frame_.llx;
      box[1] = frame_.lly;
      box[2] = frame_.urx;
      box[3] = frame_.ury;
    }
    double m2[6];
    vekt_matrix_multiply(m2, user_, m_);
    int rc = r_->frameFunc(r_->frameContext, dev_, r_->pageMatrix, m2, box, frameNumber_);
    if (rc != 0) {
      if (vekt_get_error()[0] == '\0') vekt_set_error("Frame callback failed.");
      return -1;
    }
    return 0;
  }

  void advance() {
    // The next frame starts where the last frame with anything in it ends, so that frames
    // drawn in the same place, or on either side of their origin, come out side by side.
    lefts_.push_back(frame_.empty ? NAN : frame_.llx - offsetX_);
    if (!frame_.empty) {
      edge_ = frame_.urx;
      lastLeft_ = lefts_.back();
      hasEdge_ = true;
    }
    all_.add(frame_);
    frame_ = Box();
    ++frameNumber_;
    const size_t n = static_cast<size_t>(frameNumber_);
    const bool known = r_->layoutKnown && n < r_->frameLefts.size();
    // Not yet measured: a frame is taken to start where the one before started.
    const double left = !known                             ? lastLeft_
                        : std::isfinite(r_->frameLefts[n]) ? r_->frameLefts[n]
                                                           : 0;
    if (hasEdge_) {
      offsetX_ = edge_ - left;
      if (!known) guessOffsets_.push_back({n, left});
    }
    updateMatrix();
  }

  // A frame placed on a guessed left edge that its drawing then contradicted.
  void checkGuesses() {
    for (const auto& g : guessOffsets_) {
      if (g.first < lefts_.size() && std::isfinite(lefts_[g.first]) &&
          lefts_[g.first] != g.second) {
        guessed_ = true;
      }
    }
  }


  static Box intersect(const Box& a, const Box& b) {
    Box r;
    if (a.empty || b.empty) return r;
    r.llx = std::fmax(a.llx, b.llx);
    r.lly = std::fmax(a.lly, b.lly);
    r.urx = std::fmin(a.urx, b.urx);
    r.ury = std::fmin(a.ury, b.ury);
    r.empty = r.llx > r.urx || r.lly > r.ury;
    return r;
  }

  // Bounds in plot coordinates of the path's points, grown by pad.
  Box bounds(const HpglPath& path, double pad) const {
    Box b;
    const auto& pts = path.points();
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
      b.add(pts[i] * kPointsPerPlu + offsetX_, pts[i + 1] * kPointsPerPlu);
    }
    if (!b.empty) {
      b.llx -= pad;
      b.lly -= pad;
      b.urx += pad;
      b.ury += pad;
    }
    return b;
  }

  int emit(const HpglPath& path, double pad) {
    Box b = bounds(path, pad);
    if (!clips_.empty()) b = intersect(b, clips_.back());
    frame_.add(b);
    if (newPath(dev_) != 0) return -1;
    return emitPath(path);
  }

  int emitPath(const HpglPath& path) {
    const auto& pts = path.points();
    size_t k = 0;
    double p[6];
    for (uint8_t op : path.ops()) {
      int rc = 0;
      switch (op) {
        case HpglPath::kMove:
          map(&pts[k], p);
          rc = dev_->type->moveto(dev_, p);
          k += 2;
          break;
        case HpglPath::kLine:
          map(&pts[k], p);
          rc = dev_->type->lineto(dev_, p);
          k += 2;
          break;
        case HpglPath::kCurve:
          map(&pts[k], p);
          map(&pts[k + 2], p + 2);
          map(&pts[k + 4], p + 4);
          rc = dev_->type->curveto(dev_, p, p + 2, p + 4);
          k += 6;
          break;
        default:
          rc = closePath(dev_);
          break;
      }
      if (rc != 0) return -1;
    }
    return 0;
  }

  void map(const double* in, double* out) const {
    out[0] = m_[0] + m_[2] * in[0] + m_[3] * in[1];
    out[1] = m_[1] + m_[4] * in[0] + m_[5] * in[1];
  }

  int lineState(const HpglStrokeStyle& st) {
    const double k = kPointsPerPlu * scale_;
    double width = st.width * k;
    std::vector<double> dashes;
    for (double d : st.dashes) dashes.push_back(d * k);
    if (!lineKnown_ || width != width_) {
      if (setLineWidth(dev_, width) != 0) return -1;
      width_ = width;
    }
    if (!lineKnown_ || st.cap != cap_) {
      if (setLineCap(dev_, st.cap) != 0) return -1;
      cap_ = st.cap;
    }
    if (!lineKnown_ || st.join != join_) {
      if (setLineJoin(dev_, st.join) != 0) return -1;
      join_ = st.join;
    }
    if (!lineKnown_ || st.miterLimit != miter_) {
      if (setMiterLimit(dev_, st.miterLimit) != 0) return -1;
      miter_ = st.miterLimit;
    }
    const double dashOffset = st.dashOffset * k;
    if (!lineKnown_ || dashes != dashes_ || dashOffset != dashOffset_) {
      if (setDash(dev_, dashes.empty() ? nullptr : dashes.data(),
                  static_cast<int>(dashes.size()), dashOffset) != 0) {
        return -1;
      }
      dashes_ = dashes;
      dashOffset_ = dashOffset;
    }
    lineKnown_ = true;
    return 0;
  }

  vekt_reader* r_;
  vekt_device* dev_;
  double scale_ = 1;
  double m_[6];
  double user_[6] = {0, 0, 1, 0, 0, 1};
  double offsetX_ = 0;
  int frameNumber_ = 0;
  Box frame_, all_;
  std::vector<Box> clips_;

  // Frame layout.
  double edge_ = 0;      // right edge of the last frame with anything in it
  double lastLeft_ = 0;  // and its own left edge
  bool hasEdge_ = false;
  std::vector<double> lefts_;
  std::vector<std::pair<size_t, double>> guessOffsets_;
  bool guessed_ = false;

  // What the device was last told about lines.
  bool lineKnown_ = false;
  double width_ = 0, miter_ = 0;
  int cap_ = 0, join_ = 0;
  std::vector<double> dashes_;
  double dashOffset_ = 0;
};

// One pass over the input into dev. On success the
// frames' left edges are known for the next pass, *extent is what was drawn and *guessed
// tells whether frames had to be placed on guessed edges that turned out wrong.
int drawPass(vekt_reader* r, vekt_device* dev, Box* extent, bool* guessed) {
  vekt_istream* in = r->streams.back();
  if (r->interrupted.load()) return vekt_set_error("Interrupted.");
  if (in->ops->seek(in, 0) != 0) return vekt_set_error("Cannot rewind the drawing input.");
  if (!r->stampText.empty()) {
    if (vekt_device_stamp(dev, r->stampBox, r->stampText.c_str(), r->stampEncoding.c_str(),
                          r->stampSize) != 0) {
      return -1;
    }
  }
  DeviceCanvas canvas(r, dev);
  HpglInterp interp(&canvas);
  r->running = &interp;
  int rc = interp.run(in, r->interrupted);
  r->currentPen = interp.currentPen();
  if (rc == 0) rc = canvas.finishFrames();
  r->currentPen = interp.currentPen();
  r->running = nullptr;
  if (rc != 0) return -1;
  r->frameLefts = canvas.lefts();
  r->layoutKnown = true;
  *extent = canvas.extent();
  *guessed = canvas.guessed();
  return 0;
}

int readOnce(vekt_reader* r) {
  vekt_device* dev = r->devices.back();
  Box extent;
  bool guessed = false;
  // Frames after the first are placed by their own left edge, known only once they are
  // drawn, so the first read guesses. A plot-size device (the first read of every job)
  // measures again when a guess was wrong; its extent then lays out the later reads. Other
  // devices are never read twice: their input may be copied on as it is read.
  const bool plotSize = std::strcmp(vekt_device_rtti(dev), "vekt_plotsize_device") == 0;
  if (drawPass(r, dev, &extent, &guessed) != 0) return -1;
  if (guessed && plotSize && resetPlotSize(dev)) {
    if (drawPass(r, dev, &extent, &guessed) != 0) return -1;
  }
  if (r->pageFunc) {
    double box[4];
    if (r->dynamic) {
      std::memcpy(box, r->pageBox, sizeof box);
    } else {
      box[0] = extent.llx;
      box[1] = extent.lly;
      box[2] = extent.urx;
      box[3] = extent.ury;
    }
    if (r->pageFunc(r->pageContext, dev, r->pageMatrix, nullptr, box, 0) != 0) {
      if (vekt_get_error()[0] == '\0') vekt_set_error("Page callback failed.");
      return -1;
    }
  }
  // A raster page is drawn at its end, which can take long: it hears an interrupt too.
  setPaintInterrupt(dev, &r->interrupted);
  const int shown = showPage(dev, 0);
  setPaintInterrupt(dev, nullptr);
  return shown != 0 ? -1 : 0;
}

}  // namespace
}  // namespace vekt

extern "C" {

vekt_reader* vekt_new_reader(vekt_istream* is, vekt_device* dev, int format, int own) {
  vekt_reader* made =
      vekt::guarded("vekt_new_reader", static_cast<vekt_reader*>(nullptr), [&]() -> vekt_reader* {
        if (!is || !dev) {
          vekt_set_error("vekt_new_reader: missing stream or device.");
          return nullptr;
        }
        if (format != 0 || own != 1) {
          vekt_set_error("vekt_new_reader: unsupported format %d or ownership %d.", format, own);
          return nullptr;
        }
        std::unique_ptr<vekt_reader> r(new vekt_reader);
        r->streams.push_back(is);
        r->devices.push_back(dev);
        return r.release();
      });
  // The stream and the device are the reader's, or gone.
  if (made == nullptr) {
    if (is) is->ops->close(is);
    vekt_device_destroy(dev);
  }
  return made;
}

int vekt_read(vekt_reader* reader, int mode) {
  return vekt::guarded("vekt_read", [&] {
    if (!reader) return vekt_set_error("vekt_read: no reader.");
    if (mode != 1) return vekt_set_error("vekt_read: unsupported mode %d.", mode);
    // However the read ends, no interpreter runs for it any more.
    struct Ended {
      vekt_reader* r;
      ~Ended() { r->running = nullptr; }
    } ended{reader};
    return vekt::readOnce(reader);
  });
}

int vekt_reader_imbue(vekt_reader* reader, vekt_device* dev) {
  const int rc = vekt::guarded("vekt_reader_imbue", [&] {
    if (!reader || !dev) return vekt_set_error("vekt_reader_imbue: missing reader or device.");
    reader->devices.push_back(dev);
    return 0;
  });
  if (rc != 0) vekt_device_destroy(dev);
  return rc;
}

int vekt_reader_attach(vekt_reader* reader, vekt_istream* is) {
  const int rc = vekt::guarded("vekt_reader_attach", [&] {
    if (!reader || !is) return vekt_set_error("vekt_reader_attach: missing reader or stream.");
    reader->streams.push_back(is);
    return 0;
  });
  if (rc != 0 && is) is->ops->close(is);
  return rc;
}

int vekt_reader_set_dynamic_page(vekt_reader* reader, double box[4], double maxWidth,
                                 double maxHeight, double border, double angle) {
  if (!reader || !box) return vekt_set_error("vekt_reader_set_dynamic_page: no reader or box.");
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(box[i])) return vekt_set_error("Page box is not finite.");
  }
  if (!(box[2] >= box[0] && box[3] >= box[1])) return vekt_set_error("Page box is inverted.");
  if (box[2] == box[0] || box[3] == box[1]) return vekt_set_error("Bounding box is empty.");
  if (!(maxWidth > 0) || !(maxHeight > 0) || !std::isfinite(border) || border < 0 ||
      !std::isfinite(angle)) {
    return vekt_set_error("Invalid page limits.");
  }
  double m[6];
  vekt_matrix_set_identity(m);
  vekt_matrix_translate(m, -box[0], -box[1]);
  vekt_matrix_rotate(m, angle);
  double rotated[4];
  vekt_matrix_xform_bbox(rotated, m, box);
  vekt_matrix_translate(m, -rotated[0], -rotated[1]);
  double w = rotated[2] - rotated[0], h = rotated[3] - rotated[1];
  double s = 1;
  if (w > maxWidth) s = maxWidth / w;
  if (h * s > maxHeight) s = maxHeight / h;
  vekt_matrix_scale(m, s, s);
  vekt_matrix_translate(m, border, border);
  std::memcpy(reader->pageBox, box, sizeof reader->pageBox);
  std::memcpy(reader->pageMatrix, m, sizeof m);
  reader->dynamic = true;
  box[0] = 0;
  box[1] = 0;
  box[2] = w * s + 2 * border;
  box[3] = h * s + 2 * border;
  return 0;
}

int vekt_reader_set_page_asset_func(vekt_reader* reader, void* context, vekt_asset_func fn) {
  if (!reader) return vekt_set_error("vekt_reader_set_page_asset_func: no reader.");
  reader->pageContext = context;
  reader->pageFunc = fn;
  return 0;
}

int vekt_reader_set_frame_asset_func(vekt_reader* reader, void* context, vekt_asset_func fn) {
  if (!reader) return vekt_set_error("vekt_reader_set_frame_asset_func: no reader.");
  reader->frameContext = context;
  reader->frameFunc = fn;
  return 0;
}

int vekt_reader_stamp(vekt_reader* reader, const double box[4], const char* text,
                      const char* encoding, double size) {
  return vekt::guarded("vekt_reader_stamp", [&] {
    if (!reader || !box) return vekt_set_error("vekt_reader_stamp: no reader or box.");
    reader->stampText = text ? text : "";
    reader->stampEncoding = encoding ? encoding : "UTF-8";
    std::memcpy(reader->stampBox, box, sizeof reader->stampBox);
    reader->stampSize = size;
    return 0;
  });
}

void vekt_reader_interrupt(vekt_reader* reader) {
  if (reader) reader->interrupted.store(true);
}

int vekt_reader_get_current_pen(vekt_reader* reader) {
  if (!reader) return 1;
  if (reader->running) return reader->running->currentPen();
  return reader->currentPen;
}

int vekt_reader_get_pen_widths(vekt_reader* reader, int* unit, double* widths, int count) {
  if (!reader || !unit || (count > 0 && !widths))
    return vekt_set_error("vekt_reader_get_pen_widths: no reader or result.");
  if (!reader->running)
    return vekt_set_error("vekt_reader_get_pen_widths: no drawing is being read.");
  return reader->running->penWidths(unit, widths, count);
}

void vekt_destroy_reader(vekt_reader* reader) {
  if (!reader) return;
  vekt::guarded("vekt_destroy_reader", [&] {
    // Streams first: a filter may still write what it holds into a device's output.
    for (vekt_istream* is : reader->streams) is->ops->close(is);
    for (vekt_device* d : reader->devices) vekt_device_destroy(d);
    return 0;
  });
  delete reader;
}

}  // extern "C"
