// Renders a large generated HPGL drawing (well over 100,000 vectors) to PNG at 150 and
// 600 dpi, with and without antialiasing, and prints wall time and peak memory of each
// run; when hp2xx is on the PATH the same drawing goes through `hp2xx -m png` at the same
// resolution and the two are printed side by side. Each run is a child process of its own
// so that its peak memory is its own. hp2xx is asked for a picture of the vekt image's size
// in millimetres at the same resolution; both pixel sizes are printed.
//
// Usage: bench_hpgl_render [vectors]   (default 150000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vekt.h"

extern char** environ;

namespace {

struct Run {
  double seconds = -1;
  double peakMb = -1;
  int width = 0, height = 0;
};

// A plotter drawing: pens, dashed and solid polylines of random walks, circles, a few
// labels and fills, about `vectors` line segments in all, on a 400 x 300 mm sheet.
std::string makeDrawing(long vectors) {
  std::string s = "IN;SP1;PW0.25;";
  unsigned seed = 12345;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  long drawn = 0;
  int line = 0;
  char buf[64];
  while (drawn < vectors) {
    s += "SP" + std::to_string(1 + line % 6) + ";";
    s += line % 5 == 0 ? "LT2;" : "LT;";
    int x = rnd(16000), y = rnd(12000);
    snprintf(buf, sizeof buf, "PU%d,%d;PD", x, y);
    s += buf;
    for (int i = 0; i < 50; ++i) {
      x = std::max(0, std::min(15999, x + rnd(401) - 200));
      y = std::max(0, std::min(11999, y + rnd(401) - 200));
      snprintf(buf, sizeof buf, i ? ",%d,%d" : "%d,%d", x, y);
      s += buf;
    }
    s += ";";
    drawn += 50;
    if (line % 20 == 0) {
      snprintf(buf, sizeof buf, "PU%d,%d;CI%d;", rnd(16000), rnd(12000), 50 + rnd(400));
      s += buf;
    }
    if (line % 100 == 0) {
      snprintf(buf, sizeof buf, "PU%d,%d;LBPart %d\x03", rnd(15000), rnd(11500), line);
      s += buf;
    }
    ++line;
  }
  s += "PU0,0;SP0;";
  return s;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Renders the file as the PNG jobs do; returns the image size through the pipe-less way
// of the exit status (0 ok) and prints nothing.
int renderVekt(const char* in, const char* out, double dpi, int antialias, int* w, int* h) {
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

Run measureChild(const std::vector<std::string>* argv, const char* in, const char* out,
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
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int wh[2] = {0, 0};
      int rc = renderVekt(in, out, dpi, antialias, &wh[0], &wh[1]);
      if (write(fds[1], wh, sizeof wh) != sizeof wh) rc = 1;
      _exit(rc);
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
    return run;
  }
  run.seconds = now() - t0;
  run.peakMb = ru.ru_maxrss / 1024.0;
  return run;
}

// Width and height from a PNG file's header, or 0 x 0.
void pngSize(const std::string& path, int* w, int* h) {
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

bool onPath(const char* prog) {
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

}  // namespace

int main(int argc, char** argv) {
  long vectors = argc > 1 ? atol(argv[1]) : 150000;
  char dir[] = "/tmp/bench_hpgl_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string in = std::string(dir) + "/drawing.hpgl";
  std::string drawing = makeDrawing(vectors);
  FILE* f = fopen(in.c_str(), "wb");
  if (!f || fwrite(drawing.data(), 1, drawing.size(), f) != drawing.size()) return 1;
  fclose(f);
  printf("drawing: %ld vectors, %zu bytes\n", vectors, drawing.size());
  const bool hp2xx = onPath("hp2xx");
  if (!hp2xx) printf("hp2xx not found: only vekt is measured\n");
  printf("%-5s %-4s %11s %8s %10s | %11s %8s %10s | %7s\n", "dpi", "aa", "pixels", "vekt s",
         "vekt MB", "pixels", "hp2xx s", "hp2xx MB", "time x");
  for (double dpi : {150.0, 600.0}) {
    for (int aa : {0, 1}) {
      std::string out = std::string(dir) + "/vekt.png";
      Run v = measureChild(nullptr, in.c_str(), out.c_str(), dpi, aa);
      Run h;
      if (hp2xx) {
        std::string hout = std::string(dir) + "/hp2xx.png";
        // hp2xx fits the drawing into a picture of -w x -h millimetres: ask for the size
        // of the vekt image.
        char wmm[32], hmm[32];
        snprintf(wmm, sizeof wmm, "%.2f", v.width / dpi * 25.4);
        snprintf(hmm, sizeof hmm, "%.2f", v.height / dpi * 25.4);
        std::vector<std::string> args = {"hp2xx", "-q", "-m", "png", "-d",
                                         std::to_string(static_cast<int>(dpi)),
                                         "-w", wmm, "-h", hmm, "-f", hout, in};
        h = measureChild(&args, nullptr, nullptr, dpi, aa);
        pngSize(hout, &h.width, &h.height);
      }
      char pixels[32];
      snprintf(pixels, sizeof pixels, "%dx%d", v.width, v.height);
      if (hp2xx && h.seconds > 0 && v.seconds > 0) {
        char hpixels[32];
        snprintf(hpixels, sizeof hpixels, "%dx%d", h.width, h.height);
        printf("%-5.0f %-4s %11s %8.3f %10.1f | %11s %8.3f %10.1f | %7.2f\n", dpi,
               aa ? "on" : "off", pixels, v.seconds, v.peakMb, hpixels, h.seconds, h.peakMb,
               v.seconds / h.seconds);
      } else {
        printf("%-5.0f %-4s %11s %8.3f %10.1f | %11s %8s %10s | %7s\n", dpi, aa ? "on" : "off",
               pixels, v.seconds, v.peakMb, "-", "-", "-", "-");
      }
      fflush(stdout);
    }
  }
  std::string cleanup = std::string(dir);
  unlink((cleanup + "/drawing.hpgl").c_str());
  unlink((cleanup + "/vekt.png").c_str());
  unlink((cleanup + "/hp2xx.png").c_str());
  rmdir(dir);
  return 0;
}
