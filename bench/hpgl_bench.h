// Pieces the HPGL benchmarks share: splitting a drawing into instructions, tiling it into
// a sheet, rendering as the PNG jobs do, and measuring a render or hp2xx in a child
// process (wall time, and peak memory from wait4). Included by one program each.
#ifndef QUOR_BENCH_HPGL_BENCH_H
#define QUOR_BENCH_HPGL_BENCH_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vekt.h"

extern char** environ;

namespace hpglbench {


struct Run {
  double seconds = -1;
  double cpuSeconds = -1;  // user and system time of the child
  double peakMb = -1;
  int width = 0, height = 0;
};

// One instruction of a drawing: its mnemonic and the text of its parameters.
struct Instruction {
  std::string name;
  std::string params;
  char terminator = ';';  // what ended the parameters in the source ('\0': nothing)
};

// Splits HP-GL into instructions; label text runs to its terminator (DT may change it).
inline std::vector<Instruction> parse(const std::string& text) {
  std::vector<Instruction> out;
  char labelEnd = '\x03';
  size_t i = 0;
  while (i < text.size()) {
    if (!isalpha(static_cast<unsigned char>(text[i])) || i + 1 >= text.size() ||
        !isalpha(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      continue;
    }
    Instruction ins;
    ins.name = {static_cast<char>(toupper(text[i])), static_cast<char>(toupper(text[i + 1]))};
    i += 2;
    if (ins.name == "LB") {
      size_t end = text.find(labelEnd, i);
      if (end == std::string::npos) end = text.size();
      ins.params = text.substr(i, end - i);
      ins.terminator = labelEnd;
      i = end + 1;
    } else {
      size_t end = i;
      while (end < text.size() && text[end] != ';' &&
             !isalpha(static_cast<unsigned char>(text[end])))
        ++end;
      ins.params = text.substr(i, end - i);
      ins.terminator = end < text.size() && text[end] == ';' ? ';' : '\0';
      i = end < text.size() && text[end] == ';' ? end + 1 : end;
      if (ins.name == "DT" && !ins.params.empty()) labelEnd = ins.params[0];
    }
    out.push_back(ins);
  }
  return out;
}

inline std::vector<double> numbers(const std::string& params) {
  std::vector<double> v;
  const char* p = params.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    double d = strtod(p, &end);
    if (end == p) {
      ++p;
      continue;
    }
    v.push_back(d);
    p = end;
  }
  return v;
}

// Instructions whose parameters hold absolute points (in PA mode for PU and PD), and how
// many leading pairs of them are points.
inline int absolutePairs(const std::string& name, bool absolute) {
  if (name == "PA") return 1 << 20;
  if ((name == "PU" || name == "PD") && absolute) return 1 << 20;
  if (name == "EA" || name == "RA" || name == "AA") return 1;
  return 0;
}

// The drawing's extent in its own user units and the vectors it draws.
inline void measure(const std::vector<Instruction>& ins, double box[4], long* vectors) {
  box[0] = box[1] = HUGE_VAL;
  box[2] = box[3] = -HUGE_VAL;
  *vectors = 0;
  bool absolute = true, down = false;
  for (const Instruction& i : ins) {
    if (i.name == "PA") absolute = true;
    if (i.name == "PR") absolute = false;
    if (i.name == "PU") down = false;
    if (i.name == "PD") down = true;
    const std::vector<double> v = numbers(i.params);
    if (down && (i.name == "PD" || i.name == "PA" || i.name == "PR")) *vectors += v.size() / 2;
    if (i.name == "CI") *vectors += 36;
    const size_t pairs = std::min<size_t>(v.size() / 2, absolutePairs(i.name, absolute));
    for (size_t k = 0; k < pairs; ++k) {
      box[0] = std::min(box[0], v[2 * k]);
      box[1] = std::min(box[1], v[2 * k + 1]);
      box[2] = std::max(box[2], v[2 * k]);
      box[3] = std::max(box[3], v[2 * k + 1]);
    }
  }
}

// One copy of the drawing moved by (dx, dy) user units and scaled by `scale` about the
// user origin, without what would start a new page or clip the sheet to the first copy's
// page.
inline std::string placed(const std::vector<Instruction>& ins, double dx, double dy, double scale) {
  std::string s;
  bool absolute = true;
  char buf[64];
  for (const Instruction& i : ins) {
    if (i.name == "PG" || i.name == "FR" || i.name == "PS" || i.name == "BP") continue;
    if (i.name == "PA") absolute = true;
    if (i.name == "PR") absolute = false;
    s += i.name;
    const size_t pairs = absolutePairs(i.name, absolute);
    const bool relative = !absolute && (i.name == "PU" || i.name == "PD" || i.name == "PR");
    if (pairs == 0 && !relative && i.name != "CI") {
      s += i.params;
    } else {
      const std::vector<double> v = numbers(i.params);
      for (size_t k = 0; k < v.size(); ++k) {
        double value = v[k];
        if (k / 2 < pairs) {
          value = (value + (k % 2 == 0 ? dx : dy)) * scale;
        } else if (relative || (i.name == "CI" && k == 0)) {
          value *= scale;
        }
        snprintf(buf, sizeof buf, "%s%.6g", k ? "," : "", value);
        s += buf;
      }
    }
    if (i.terminator != '\0') s += i.terminator;
  }
  return s;
}

// Points per user unit of the drawing: its plot size as vekt measures it over its extent.
inline double pointsPerUnit(const std::string& text, const double box[4]) {
  vekt_init(nullptr);
  char path[] = "/tmp/bench_hpgl_one_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  double plot[4] = {0, 0, 0, 0};
  if (written) {
    vekt_device* ps = vekt_new_plotsize_device(1, 1);
    vekt_reader* r = vekt_new_reader(vekt_new_file_istream(path), ps, 0, 1);
    if (!r || vekt_read(r, 1) < 0 || vekt_getplotsize(ps, 1, plot) != 0) plot[2] = plot[0];
    vekt_destroy_reader(r);
  }
  unlink(path);
  vekt_cleanup();
  return std::max((plot[2] - plot[0]) / (box[2] - box[0]), (plot[3] - plot[1]) / (box[3] - box[1]));
}

// Copies of the drawing laid out in a roughly square grid until the sheet holds the
// requested number of vectors, scaled down to fit a sheet whose long side is
// `sheetPoints` (a real sheet: the tiles shrink rather than the sheet growing).
inline std::string tile(const std::string& text, long wanted, double sheetPoints, long* vectors,
                 int* copies) {
  const std::vector<Instruction> ins = parse(text);
  double box[4];
  long per = 0;
  measure(ins, box, &per);
  if (per <= 0 || !(box[2] > box[0]) || !(box[3] > box[1])) return "";
  const long n = std::max(1L, (wanted + per - 1) / per);
  const double stepX = (box[2] - box[0]) * 1.05, stepY = (box[3] - box[1]) * 1.05;
  const long cols = std::max(1L, std::lround(std::sqrt(n * stepY / stepX)));
  const long rows = (n + cols - 1) / cols;
  const double unit = pointsPerUnit(text, box);
  if (!(unit > 0)) return "";
  const double scale = std::min(1.0, sheetPoints / (unit * std::max(cols * stepX, rows * stepY)));
  std::string s;
  for (long k = 0; k < n; ++k) s += placed(ins, (k % cols) * stepX, (k / cols) * stepY, scale);
  *vectors = per * n;
  *copies = static_cast<int>(n);
  return s;
}

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Renders the file as the PNG jobs do (plot size first, then a page fitted to it).
inline int renderVekt(const char* in, const char* out, double dpi, int antialias, int* w, int* h) {
  vekt_init(nullptr);
  vekt_istream* is = vekt_new_file_istream(in);
  vekt_device* ps = vekt_new_plotsize_device(1, 1);
  vekt_reader* r = vekt_new_reader(is, ps, 0, 1);
  double box[4];
  if (!r || vekt_read(r, 1) < 0 || vekt_getplotsize(ps, 1, box) != 0 ||
      vekt_reader_set_dynamic_page(r, box, 72000, 72000, 0, 0) != 0) {
    fprintf(stderr, "vekt: %s\n", vekt_get_error());
    return 1;
  }
  *w = static_cast<int>(std::floor((box[2] - box[0]) * dpi / 72 + 0.5));
  *h = static_cast<int>(std::floor((box[3] - box[1]) * dpi / 72 + 0.5));
  vekt_device* paint =
      vekt_new_paint_device(vekt_new_png_image(*w, *h, 24, 0, 1), out, box, antialias);
  if (!paint || vekt_reader_imbue(r, paint) < 0 || vekt_read(r, 1) < 0) {
    fprintf(stderr, "vekt: %s\n", vekt_get_error());
    return 1;
  }
  vekt_destroy_reader(r);
  vekt_cleanup();
  return 0;
}

// The argument that makes a benchmark program one vekt render (renderChildMain), and the
// descriptor it writes the picture's size to.
inline constexpr char kRenderChild[] = "--render-child";
inline constexpr int kResultFd = 3;

// In a program started by measureChild to render: renders and sets *rc, returning true.
// Each benchmark's main calls it first.
inline bool renderChildMain(int argc, char** argv, int* rc) {
  if (argc != 6 || strcmp(argv[1], kRenderChild) != 0) return false;
  int wh[2] = {0, 0};
  *rc = renderVekt(argv[2], argv[3], atof(argv[4]), atoi(argv[5]), &wh[0], &wh[1]);
  if (write(kResultFd, wh, sizeof wh) != sizeof wh) *rc = 1;
  return true;
}

// Runs argv (or, without it, the vekt render in a child program) and measures it.
inline Run measureChild(const std::vector<std::string>* argv, const char* in, const char* out,
                 double dpi, int antialias) {
  Run run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  double t0 = now();
  pid_t pid;
  if (argv) {
    std::vector<char*> args;
    for (const auto& a : *argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return run;
    }
    posix_spawn_file_actions_destroy(&fa);
  } else {
    // A fresh program, not a fork: a forked child's peak memory would count the pages it
    // shares with this one (the sheet, its instructions).
    char dpiText[32], aaText[8];
    snprintf(dpiText, sizeof dpiText, "%.17g", dpi);
    snprintf(aaText, sizeof aaText, "%d", antialias);
    char* args[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(kRenderChild),
                    const_cast<char*>(in), const_cast<char*>(out), dpiText, aaText, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], kResultFd);
    const int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
      close(fds[0]);
      close(fds[1]);
      return run;
    }
  }
  close(fds[1]);
  int wh[2] = {0, 0};
  if (!argv && read(fds[0], wh, sizeof wh) == sizeof wh) {
    run.width = wh[0];
    run.height = wh[1];
  }
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s ended with status %#x\n", argv ? argv->front().c_str() : "vekt", status);
    return run;
  }
  run.seconds = now() - t0;
  run.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                   ru.ru_stime.tv_usec * 1e-6;
  run.peakMb = ru.ru_maxrss / 1024.0;
  return run;
}

// Runs per measurement: the one of median time is reported, so that a run slowed by
// something else on the machine does not decide a ratio.
inline constexpr int kRuns = 3;

template <typename Measure>
inline Run median(Measure measure) {
  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(measure());
    if (runs.back().seconds < 0) return runs.back();
  }
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[kRuns / 2];
}

// Width and height from a PNG file's header, or 0 x 0.
inline void pngSize(const std::string& path, int* w, int* h) {
  *w = *h = 0;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return;
  unsigned char head[24];
  if (fread(head, 1, sizeof head, f) == sizeof head) {
    *w = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    *h = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
  }
  fclose(f);
}

inline bool onPath(const char* prog) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string full = p.substr(start, end - start) + "/" + prog;
    if (access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

inline bool readFile(const std::string& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

// hp2xx on the drawing at a picture of width x height pixels, the median of kRuns runs.
// hp2xx fits the drawing into a picture of -w x -h millimetres: it is asked for the size in
// millimetres that those pixels make at the resolution. It has no antialiasing.
inline Run measureHp2xx(const std::string& in, const std::string& dir, int width, int height,
                        double dpi) {
  const std::string out = dir + "/hp2xx.png";
  char wmm[32], hmm[32];
  snprintf(wmm, sizeof wmm, "%.2f", width / dpi * 25.4);
  snprintf(hmm, sizeof hmm, "%.2f", height / dpi * 25.4);
  std::vector<std::string> args = {"hp2xx", "-q", "-m", "png", "-d",
                                   std::to_string(static_cast<int>(dpi)),
                                   "-w", wmm, "-h", hmm, "-f", out, in};
  Run h = median([&] { return measureChild(&args, nullptr, nullptr, dpi, 0); });
  pngSize(out, &h.width, &h.height);
  unlink(out.c_str());
  return h;
}

}  // namespace hpglbench

#endif  // QUOR_BENCH_HPGL_BENCH_H
