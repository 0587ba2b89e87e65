// The plot-size device: draws nothing and collects the extent of everything stroked or
// filled, clipped to the current clip box. Used to size pages and answer bounding boxes.
#include "vekt/vekt_internal.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty = true;
  void add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (empty) {
      x0 = x1 = x;
      y0 = y1 = y;
      empty = false;
      return;
    }
    x0 = std::fmin(x0, x);
    x1 = std::fmax(x1, x);
    y0 = std::fmin(y0, y);
    y1 = std::fmax(y1, y);
  }
  void add(const Bounds& b) {
    if (b.empty) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
  void grow(double d) {
    if (empty) return;
    x0 -= d;
    y0 -= d;
    x1 += d;
    y1 += d;
  }
  // Intersection; becomes empty when they do not overlap.
  void intersect(const Bounds& c) {
    if (empty) return;
    if (c.empty) {
      empty = true;
      return;
    }
    x0 = std::fmax(x0, c.x0);
    y0 = std::fmax(y0, c.y0);
    x1 = std::fmin(x1, c.x1);
    y1 = std::fmin(y1, c.y1);
    if (x0 > x1 || y0 > y1) empty = true;
  }
};

struct GState {
  double width = 0;
  int cap = VEKT_CAP_BUTT;
  int join = VEKT_JOIN_MITER;
  double miterLimit = 10;
  bool clipped = false;  // false: no clip
  Bounds clip;
};

// A piece of the current path as its ends' directions see it: where it ends and which way
// it leaves its start and arrives at its end (unit vectors; zero when it has no length).
struct Piece {
  double x1, y1;
  double d0x, d0y, d1x, d1y;
  bool starts;  // first piece of a sub-path, which starts at (x0, y0)
  double x0, y0;
  bool closes;  // the sub-path is closed after this piece
};

struct PlotState {
  bool strokeExtent = true;
  GState g;
  std::vector<GState> stack;
  Bounds path;          // bounds of the current path's drawing points
  std::vector<Piece> pieces;  // the current path, for the corners of caps and joins
  bool subpathOpen = false;
  bool hasSegment = false;
  double cx = 0, cy = 0;    // current point
  double sx = 0, sy = 0;    // start of the running sub-path
  Bounds extent;        // what has been drawn
};

struct PlotRec {
  vekt_device base;
  PlotState* st;
};

PlotState* S(vekt_device* d) { return reinterpret_cast<PlotRec*>(d)->st; }

// Extremes of a cubic Bezier along one axis: the roots of its derivative in (0, 1).
void curveExtremes(double p0, double p1, double p2, double p3, std::vector<double>* ts) {
  const double a = -p0 + 3 * p1 - 3 * p2 + p3;
  const double b = 2 * (p0 - 2 * p1 + p2);
  const double c = p1 - p0;
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) ts->push_back(-c / b);
    return;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  const double r = std::sqrt(disc);
  ts->push_back((-b + r) / (2 * a));
  ts->push_back((-b - r) / (2 * a));
}

bool unit(double dx, double dy, double* ux, double* uy) {
  const double l = std::hypot(dx, dy);
  if (!(l > 0) || !std::isfinite(l)) {
    *ux = *uy = 0;
    return false;
  }
  *ux = dx / l;
  *uy = dy / l;
  return true;
}

// Records a piece from the current point to (x, y) leaving along (a) and arriving along (b)
// (not normalised).
void addPiece(PlotState* s, double x, double y, double ax, double ay, double bx, double by) {
  // Only wide strokes with square caps or mitred joins reach beyond half their width; the
  // line state is set before the path it strokes.
  const GState& g = s->g;
  if (!s->strokeExtent || !(g.width > 0) ||
      (g.cap != VEKT_CAP_SQUARE && g.join != VEKT_JOIN_MITER)) {
    return;
  }
  Piece p{};
  p.x1 = x;
  p.y1 = y;
  unit(ax, ay, &p.d0x, &p.d0y);
  unit(bx, by, &p.d1x, &p.d1y);
  p.starts = !s->subpathOpen;
  p.x0 = s->cx;
  p.y0 = s->cy;
  p.closes = false;
  s->subpathOpen = true;
  s->pieces.push_back(p);
}

int pMoveto(vekt_device* d, const double p[2]) {
  PlotState* s = S(d);
  s->cx = s->sx = p[0];
  s->cy = s->sy = p[1];
  s->subpathOpen = false;
  return 0;  // a move alone draws nothing; the next segment adds its start
}

int pLineto(vekt_device* d, const double p[2]) {
  PlotState* s = S(d);
  s->path.add(s->cx, s->cy);
  s->path.add(p[0], p[1]);
  addPiece(s, p[0], p[1], p[0] - s->cx, p[1] - s->cy, p[0] - s->cx, p[1] - s->cy);
  s->cx = p[0];
  s->cy = p[1];
  s->hasSegment = true;
  return 0;
}

int pCurveto(vekt_device* d, const double p1[2], const double p2[2], const double p3[2]) {
  PlotState* s = S(d);
  const double x[4] = {s->cx, p1[0], p2[0], p3[0]};
  const double y[4] = {s->cy, p1[1], p2[1], p3[1]};
  std::vector<double> ts = {0.0, 1.0};
  curveExtremes(x[0], x[1], x[2], x[3], &ts);
  curveExtremes(y[0], y[1], y[2], y[3], &ts);
  for (double t : ts) {
    if (!(t >= 0.0 && t <= 1.0)) continue;
    const double u = 1 - t;
    const double bx = u * u * u * x[0] + 3 * u * u * t * x[1] + 3 * u * t * t * x[2] + t * t * t * x[3];
    const double by = u * u * u * y[0] + 3 * u * u * t * y[1] + 3 * u * t * t * y[2] + t * t * t * y[3];
    s->path.add(bx, by);
  }
  // A curve leaves towards its first distinct control point and arrives from its last.
  double ax = p1[0] - x[0], ay = p1[1] - y[0];
  if (ax == 0 && ay == 0) ax = p2[0] - x[0], ay = p2[1] - y[0];
  double bx = p3[0] - p2[0], by = p3[1] - p2[1];
  if (bx == 0 && by == 0) bx = p3[0] - p1[0], by = p3[1] - p1[1];
  addPiece(s, p3[0], p3[1], ax, ay, bx, by);
  s->cx = p3[0];
  s->cy = p3[1];
  s->hasSegment = true;
  return 0;
}

void clearPath(PlotState* s) {
  s->path = Bounds();
  s->pieces.clear();
  s->subpathOpen = false;
  s->hasSegment = false;
}

int pNewpath(vekt_device* d) {
  clearPath(S(d));
  return 0;
}

int pClosepath(vekt_device* d) {
  PlotState* s = S(d);
  if (s->subpathOpen && !s->pieces.empty()) {
    if (s->cx != s->sx || s->cy != s->sy) {
      const double dx = s->sx - s->cx, dy = s->sy - s->cy;
      addPiece(s, s->sx, s->sy, dx, dy, dx, dy);
    }
    s->pieces.back().closes = true;
    s->subpathOpen = false;
  }
  s->cx = s->sx;
  s->cy = s->sy;
  return 0;
}

void addDrawn(PlotState* s, Bounds b) {
  if (s->g.clipped) b.intersect(s->g.clip);
  s->extent.add(b);
}

// The corners of a square cap on the end at (x, y) of a line leaving along (dx, dy).
void addSquareCap(double x, double y, double dx, double dy, double half, Bounds* b) {
  if (dx == 0 && dy == 0) return;
  b->add(x + (dx - dy) * half, y + (dy + dx) * half);
  b->add(x + (dx + dy) * half, y + (dy - dx) * half);
}

// The tip of a mitred join at (x, y) between directions a (in) and b (out), when the
// miter limit lets it stand.
void addMiter(double x, double y, double ax, double ay, double bx, double by, double half,
              double limit, Bounds* out) {
  if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) return;
  const double c = ax * bx + ay * by;  // cosine of the turn
  const double cosHalf = std::sqrt(std::fmax(0.0, (1 + c) / 2));
  if (!(cosHalf > 0) || 1 / cosHalf > limit) return;  // beveled: within half a width
  double ox, oy;
  if (!unit(ax - bx, ay - by, &ox, &oy)) return;  // straight on
  out->add(x + ox * half / cosHalf, y + oy * half / cosHalf);
}

// What wide strokes reach beyond half the width around the path: square caps' corners and
// miter tips.
void addStrokeCorners(const PlotState* s, double half, Bounds* b) {
  const auto& ps = s->pieces;
  const bool square = s->g.cap == VEKT_CAP_SQUARE;
  const bool miter = s->g.join == VEKT_JOIN_MITER;
  if (!square && !miter) return;
  size_t first = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    if (ps[i].starts) first = i;
    const bool last = ps[i].closes || i + 1 == ps.size() || ps[i + 1].starts;
    if (!last) {
      if (miter) {
        addMiter(ps[i].x1, ps[i].y1, ps[i].d1x, ps[i].d1y, ps[i + 1].d0x, ps[i + 1].d0y, half,
                 s->g.miterLimit, b);
      }
      continue;
    }
    if (ps[i].closes) {
      if (miter) {
        addMiter(ps[i].x1, ps[i].y1, ps[i].d1x, ps[i].d1y, ps[first].d0x, ps[first].d0y, half,
                 s->g.miterLimit, b);
      }
    } else if (square) {
      addSquareCap(ps[first].x0, ps[first].y0, -ps[first].d0x, -ps[first].d0y, half, b);
      addSquareCap(ps[i].x1, ps[i].y1, ps[i].d1x, ps[i].d1y, half, b);
    }
  }
}

int pStroke(vekt_device* d) {
  PlotState* s = S(d);
  if (s->hasSegment) {
    Bounds b = s->path;
    if (s->strokeExtent && s->g.width > 0) {
      b.grow(s->g.width / 2);
      addStrokeCorners(s, s->g.width / 2, &b);
    }
    addDrawn(s, b);
  }
  clearPath(s);
  return 0;
}

int pFill(vekt_device* d, int) {
  PlotState* s = S(d);
  if (s->hasSegment) addDrawn(s, s->path);
  clearPath(s);
  return 0;
}

int pGsave(vekt_device* d) {
  PlotState* s = S(d);
  if (s->stack.size() >= 10000) return vekt_set_error("Graphics state nesting too deep.");
  s->stack.push_back(s->g);
  return 0;
}

int pGrestore(vekt_device* d) {
  PlotState* s = S(d);
  if (s->stack.empty()) return 0;
  s->g = s->stack.back();
  s->stack.pop_back();
  return 0;
}

int pClip(vekt_device* d, int) {
  PlotState* s = S(d);
  Bounds b = s->path;
  if (s->g.clipped) {
    b.intersect(s->g.clip);
  }
  s->g.clip = b;
  s->g.clipped = true;
  clearPath(s);
  return 0;
}

int pColor(vekt_device*, const double*) { return 0; }
int pDash(vekt_device*, const double*, int, double) { return 0; }
int pWidth(vekt_device* d, double w) {
  S(d)->g.width = std::isfinite(w) && w > 0 ? w : 0;
  return 0;
}
int pCap(vekt_device* d, int cap) {
  S(d)->g.cap = cap;
  return 0;
}
int pJoin(vekt_device* d, int join) {
  S(d)->g.join = join;
  return 0;
}
int pMiter(vekt_device* d, double limit) {
  S(d)->g.miterLimit = std::isfinite(limit) && limit >= 1 ? limit : 1;
  return 0;
}
int pRop(vekt_device*, int, int, int) { return 0; }
int pShowpage(vekt_device*, int) { return 0; }
int pVersion(vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; }
void pDestroy(vekt_device* d) {
  delete S(d);
  reinterpret_cast<PlotRec*>(d)->st = nullptr;
}

using vekt::GuardedSlot;

const vekt_device_type kPlotType = {"vekt_plotsize_device",
                                    GuardedSlot<pMoveto>::call,
                                    GuardedSlot<pLineto>::call,
                                    GuardedSlot<pCurveto>::call,
                                    GuardedSlot<pNewpath>::call,
                                    GuardedSlot<pClosepath>::call,
                                    GuardedSlot<pStroke>::call,
                                    GuardedSlot<pFill>::call,
                                    GuardedSlot<pGsave>::call,
                                    GuardedSlot<pGrestore>::call,
                                    GuardedSlot<pClip>::call,
                                    GuardedSlot<pColor>::call,
                                    GuardedSlot<pDash>::call,
                                    GuardedSlot<pWidth>::call,
                                    GuardedSlot<pCap>::call,
                                    GuardedSlot<pJoin>::call,
                                    GuardedSlot<pMiter>::call,
                                    GuardedSlot<pRop>::call,
                                    GuardedSlot<pShowpage>::call,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    pVersion,
                                    pDestroy};

}  // namespace

namespace vekt {

bool resetPlotSize(vekt_device* dev) {
  if (dev == nullptr || dev->type != &kPlotType) return false;
  PlotState* st = S(dev);
  const bool strokeExtent = st->strokeExtent;
  *st = PlotState();
  st->strokeExtent = strokeExtent;
  return true;
}

}  // namespace vekt

extern "C" vekt_device* vekt_new_plotsize_device(int strokeExtent, int reserved) {
  (void)reserved;
  PlotRec* rec = static_cast<PlotRec*>(calloc(1, sizeof(PlotRec)));
  PlotState* st = new (std::nothrow) PlotState;
  if (rec == nullptr || st == nullptr) {
    free(rec);
    delete st;
    vekt_set_error("Out of memory creating a plot-size device.");
    return nullptr;
  }
  st->strokeExtent = strokeExtent != 0;
  rec->base.type = &kPlotType;
  rec->st = st;
  return &rec->base;
}

extern "C" int vekt_getplotsize(vekt_device* dev, int unit, double box[4]) {
  if (dev == nullptr || dev->type != &kPlotType) return vekt_set_error("Not a plot-size device.");
  if (unit != 1) return vekt_set_error("Unsupported plot-size unit %d.", unit);
  const Bounds& e = S(dev)->extent;
  if (e.empty) {
    box[0] = box[1] = box[2] = box[3] = 0.0;
  } else {
    box[0] = e.x0;
    box[1] = e.y0;
    box[2] = e.x1;
    box[3] = e.y1;
  }
  return 0;
}
