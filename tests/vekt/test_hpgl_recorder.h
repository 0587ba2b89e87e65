// A device for the HPGL reader tests that writes down every operation it receives, with
// points converted back to plotter units (0.025 mm) so that expectations read like the
// drawing itself.
#ifndef QUOR_TESTS_VEKT_TEST_HPGL_RECORDER_H
#define QUOR_TESTS_VEKT_TEST_HPGL_RECORDER_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vekt.h"
#include "vektmemorystreams.h"

namespace hpgltest {

struct Recorder {
  vekt_device base;
  std::vector<std::string>* ops;  // owned by the test
  double unit;                    // device points per recorded unit
  bool* destroyed;
};

inline std::string num(double v) {
  if (std::fabs(v) < 5e-4) v = 0;
  char buf[64];
  snprintf(buf, sizeof buf, "%.6g", std::round(v * 1000) / 1000);
  return buf;
}

inline Recorder* rec(vekt_device* d) { return reinterpret_cast<Recorder*>(d); }
inline void add(vekt_device* d, const std::string& s) { rec(d)->ops->push_back(s); }
inline std::string pt(vekt_device* d, const double p[2]) {
  return num(p[0] / rec(d)->unit) + " " + num(p[1] / rec(d)->unit);
}

inline const vekt_device_type* recorderType() {
  static const vekt_device_type type = {
      "test_recorder",
      [](vekt_device* d, const double p[2]) { add(d, "M " + pt(d, p)); return 0; },
      [](vekt_device* d, const double p[2]) { add(d, "L " + pt(d, p)); return 0; },
      [](vekt_device* d, const double a[2], const double b[2], const double c[2]) {
        add(d, "C " + pt(d, a) + " " + pt(d, b) + " " + pt(d, c));
        return 0;
      },
      [](vekt_device* d) { add(d, "N"); return 0; },
      [](vekt_device* d) { add(d, "Z"); return 0; },
      [](vekt_device* d) { add(d, "S"); return 0; },
      [](vekt_device* d, int rule) { add(d, "F " + std::to_string(rule)); return 0; },
      [](vekt_device* d) { add(d, "gsave"); return 0; },
      [](vekt_device* d) { add(d, "grestore"); return 0; },
      [](vekt_device* d, int rule) { add(d, "clip " + std::to_string(rule)); return 0; },
      [](vekt_device* d, const double c[3]) {
        add(d, "color " + num(c[0]) + " " + num(c[1]) + " " + num(c[2]));
        return 0;
      },
      [](vekt_device* d, const double* dashes, int n, double off) {
        std::string s = "dash";
        for (int i = 0; i < n; ++i) s += " " + num(dashes[i] / rec(d)->unit);
        add(d, s + " @" + num(off));
        return 0;
      },
      [](vekt_device* d, double w) { add(d, "width " + num(w / rec(d)->unit)); return 0; },
      [](vekt_device* d, int c) { add(d, "cap " + std::to_string(c)); return 0; },
      [](vekt_device* d, int j) { add(d, "join " + std::to_string(j)); return 0; },
      [](vekt_device* d, double l) { add(d, "miter " + num(l)); return 0; },
      [](vekt_device* d, int r, int s, int p) {
        add(d, "rop " + std::to_string(r) + " " + std::to_string(s) + " " + std::to_string(p));
        return 0;
      },
      [](vekt_device* d, int) { add(d, "showpage"); return 0; },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; },
      [](vekt_device* d) {
        if (rec(d)->destroyed) *rec(d)->destroyed = true;
      },
  };
  return &type;
}

// A recording device; unit is the size of one recorded unit in points (72/1016 records
// plotter units when the page is the identity).
inline vekt_device* newRecorder(std::vector<std::string>* ops, double unit = 72.0 / 1016.0,
                                bool* destroyed = nullptr) {
  Recorder* r = static_cast<Recorder*>(std::malloc(sizeof(Recorder)));
  r->base.type = recorderType();
  r->ops = ops;
  r->unit = unit;
  r->destroyed = destroyed;
  return &r->base;
}

// Joins the operations that start with one of the given prefixes ("" keeps all).
inline std::string join(const std::vector<std::string>& ops,
                        const std::vector<std::string>& prefixes) {
  std::string out;
  for (const auto& op : ops) {
    bool keep = prefixes.empty();
    for (const auto& p : prefixes) {
      if (op.compare(0, p.size(), p) == 0 &&
          (op.size() == p.size() || op[p.size()] == ' ')) {
        keep = true;
      }
    }
    if (!keep) continue;
    if (!out.empty()) out += "|";
    out += op;
  }
  return out;
}

// Reads the HPGL once into a recorder; returns the read's result.
inline int record(const std::string& hpgl, std::vector<std::string>* ops,
                  vekt_reader** keep = nullptr) {
  vekt_istream* is = QuorTest::newVektMemoryIStream(hpgl.data(), hpgl.size());
  vekt_reader* r = vekt_new_reader(is, newRecorder(ops), 0, 1);
  if (!r) return -100;
  int rc = vekt_read(r, 1);
  if (keep) {
    *keep = r;
  } else {
    vekt_destroy_reader(r);
  }
  return rc;
}

}  // namespace hpgltest

#endif  // QUOR_TESTS_VEKT_TEST_HPGL_RECORDER_H
