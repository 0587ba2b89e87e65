// A small client of the rendering daemon: serves a local drawing (and annotation files)
// as stream objects of its own, calls one renderer operation and writes the result.
// "quorrender --help" prints the usage text below.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <omniORB4/CORBA.h>

#include "corbaerrors.h"
#include "filemimeinputstream.h"
#include "preview.hh"
#include "renderername.h"

namespace {

// Turns a command line into one remote call. main lets the ORB take its own options out of argv,
// parse fills an Args from the rest, and run finds the renderer and picks the operation by
// Args::op. Drawings are passed as object references rather than bytes: serveFile makes a servant
// in this process for each one, so the POA manager has to be active before the call. A stream that
// comes back is copied to OUTPUT block by block, while bbox and seek results go through writeText.
// CORBA exceptions leave run and become the exit status in main.
struct AnnotationArg {
  std::string path;
  std::string color;
  preview::AnnotationKind kind = preview::ANNOTATION_DRAWN;
};

// The defaults make a bare INPUT OUTPUT a render at 72 dpi. parse does not check that an option
// suits the operation; run ignores the fields its branch does not use.
struct Args {
  std::string app = "quor";
  std::string host;
  std::string op = "resolution";
  double dpi = 72.0;
  unsigned long px = 0;
  long angle = 0;
  bool antialias = false;
  preview::BoundingBox tile{0, 0, 0, 0, 0};
  preview::BoundingBox secondTile{0, 0, 0, 0, 0};
  // Both stay 0 unless --min is given, and only comparetile passes them on.
  long minWidth = 0;
  long minHeight = 0;
  bool help = false;
  std::string stamp;
  // Describes INPUT and --second only: run serves the pattern as image/hpgl and annotations as
  // application/vnd.fdf whatever this says.
  std::string mime = "image/hpgl";
  std::vector<AnnotationArg> annotations;
  // Pairs of key and text in command line order; a repeated key adds another entry instead of
  // replacing the first.
  std::vector<std::pair<int, std::string>> info;
  std::string second;
  std::string pattern;
  std::string input;
  std::string output;
};

const char kUsage[] =
    "usage: quorrender [ORB options] [--app NAME] [--host HOST] [--op OP] [options]\n"
    "                  INPUT OUTPUT\n"
    "       quorrender [ORB options] --op load\n"
    "OP and the renderer operation it calls:\n"
    "  resolution   renderPngByResolution       --dpi D (default 72)\n"
    "  pixelsize    renderPngByPixelSize        --px N: pixels of the longer side\n"
    "  tile         renderPngTileByResolution   --dpi D --tile llx,lly,urx,ury[,angle]\n"
    "  pdf          renderPdf                   --info KEY=TEXT...\n"
    "  insert       insertAnnotations           HPGL in, HPGL out (PDF in, PDF out)\n"
    "  bbox         getBoundingBox              writes and prints llx= ... native_angle=\n"
    "  seek         seekPattern                 --pattern FILE; writes and prints the result\n"
    "  compare      comparePngByResolution      --second FILE --dpi D\n"
    "  comparepx    comparePngByPixelSize       --second FILE --px N\n"
    "  comparetile  comparePngTileByResolution  --second FILE --dpi D --tile BOX\n"
    "                                           --second-tile BOX [--min WxH]\n"
    "  load         getLoadFactor               prints it; no INPUT or OUTPUT\n"
    "Options:\n"
    "  --angle A    degrees counter-clockwise (every op that takes one; compare: both)\n"
    "  --aa         antialiasing\n"
    "  --stamp TEXT stamp text (render, pdf, insert)\n"
    "  --annotation FILE[,#rrggbb[,drawn|mode0|mode3]]  an FDF document, repeatable;\n"
    "               paramA is \"quorrender\", paramB \"annotation<N>\" (N from 0)\n"
    "  --info KEY=TEXT  document information, KEY 0 title ... 13 dp_script (op pdf)\n"
    "  --mime TYPE  MIME type of INPUT (and --second), default image/hpgl\n"
    "  --app NAME   application name (default quor); --host HOST: the daemon's host\n"
    "The naming service comes from the ORB options (-ORBInitRef NameService=corbaname::H:P).\n"
    "Exit status: 0 done, 2 usage, 3 the renderer raised a preview exception, 4 another\n"
    "CORBA failure.\n";

// Returns the exit status so that callers can report and leave in one statement. run also uses it
// when OUTPUT cannot be written, so that case exits with 2 as well.
int usage(const char* why) {
  std::fprintf(stderr, "quorrender: %s\n%s", why, kUsage);
  return 2;
}

// A box "llx,lly,urx,ury[,angle]".
bool parseBox(const std::string& text, preview::BoundingBox* box) {
  // Read into a plain long to match %ld, because CORBA::Long need not have the width of long.
  long angle = 0;
  const int n = std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf,%ld", &box->llx, &box->lly,
                            &box->urx, &box->ury, &angle);
  box->native_angle = static_cast<CORBA::Long>(angle);
  // sscanf counts the converted fields: "0,0,100,50" gives 4 and leaves the angle 0, a fifth
  // number sets it, and "0,0,100" gives 3 and is refused, although the box has already been partly
  // overwritten.
  return n >= 4;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Joins text only: the file need not exist and ".." is kept. In /home/u, "plots/a.hpgl" becomes
// "/home/u/plots/a.hpgl". When getcwd fails, for instance because the directory does not fit the
// buffer, the path comes back unchanged.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// Returns false for an unknown option, a missing or malformed value, or a wrong number of file
// names. Options and file names may be mixed; a repeated option keeps its last value, except
// --info and --annotation, which accumulate.
bool parse(int argc, char** argv, Args& a) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    // Advances i past the value so that the loop does not meet it as a word of its own. The value
    // may start with a dash, which lets "--angle -90" work.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (w == "--app") {
      if (!value(a.app)) return false;
    } else if (w == "--host") {
      if (!value(a.host)) return false;
    } else if (w == "--op") {
      if (!value(a.op)) return false;
    } else if (w == "--dpi") {
      if (!value(v)) return false;
      a.dpi = std::strtod(v.c_str(), nullptr);
    } else if (w == "--px") {
      if (!value(v)) return false;
      a.px = std::strtoul(v.c_str(), nullptr, 10);
    } else if (w == "--angle") {
      if (!value(v)) return false;
      a.angle = std::strtol(v.c_str(), nullptr, 10);
    } else if (w == "--aa") {
      a.antialias = true;
    } else if (w == "--tile") {
      if (!value(v) || !parseBox(v, &a.tile)) return false;
    } else if (w == "--second-tile") {
      if (!value(v) || !parseBox(v, &a.secondTile)) return false;
    } else if (w == "--min") {
      if (!value(v) || std::sscanf(v.c_str(), "%ldx%ld", &a.minWidth, &a.minHeight) != 2)
        return false;
    } else if (w == "--help") {
      // Leaves before the file name count is checked, so --help works alone; main tests the flag
      // before it calls run.
      a.help = true;
      return true;
    } else if (w == "--stamp") {
      if (!value(a.stamp)) return false;
    } else if (w == "--info") {
      if (!value(v)) return false;
      char* end = nullptr;
      const long key = std::strtol(v.c_str(), &end, 10);
      // end must have moved past at least one digit and stopped at '='. "0=Plan" gives key 0 and
      // text "Plan", while "=Plan" and "0Plan" are refused. The range check also covers the cast
      // to PdfInfoKey in run.
      if (end == v.c_str() || *end != '=' || key < 0 || key > preview::PDF_INFO_DP_SCRIPT)
        return false;
      a.info.emplace_back(static_cast<int>(key), std::string(end + 1));
    } else if (w == "--mime") {
      if (!value(a.mime)) return false;
    } else if (w == "--second") {
      if (!value(a.second)) return false;
    } else if (w == "--pattern") {
      if (!value(a.pattern)) return false;
    } else if (w == "--annotation") {
      if (!value(v)) return false;
      AnnotationArg ann;
      // Splits at the first two commas. In "a.fdf,#ff0000,mode3" c1 is 5 and c2 is 13, so the
      // colour is the 7 characters between them. Without a first comma substr takes the whole word
      // as the path; the colour then stays empty and the kind drawn.
      size_t c1 = v.find(',');
      ann.path = v.substr(0, c1);
      if (c1 != std::string::npos) {
        size_t c2 = v.find(',', c1 + 1);
        ann.color = v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) {
          std::string k = v.substr(c2 + 1);
          if (k == "mode0") ann.kind = preview::ANNOTATION_MODE_0;
          else if (k == "mode3") ann.kind = preview::ANNOTATION_MODE_3;
          else if (k != "drawn") return false;
        }
      }
      a.annotations.push_back(ann);
    } else if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      return false;
    } else {
      rest.push_back(w);
    }
  }
  // load needs no files, so input and output stay empty here.
  if (a.op == "load") return true;
  if (rest.size() != 2) return false;
  a.input = rest[0];
  a.output = rest[1];
  return true;
}

// The caller owns the returned reference. Call sites hand it to a _var or to the stream member of
// an annotation, and both release it.
preview::IMimeInputStream_ptr serveFile(PortableServer::POA_ptr poa, const std::string& path,
                                        const std::string& mime) {
  const std::string full = absolutePath(path);
  preview::FileMimeInputStream* s =
      preview::FileMimeInputStream::create(poa, full, baseName(path), full, mime);
  return s->_this();
}

// Writes a text result to `path` and prints it.
int writeText(const std::string& path, const char* text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the test below catches a failed write as well as a failed open,
  // and nothing is printed in either case.
  out.close();
  if (!out) return usage("cannot write the output file");
  std::fputs(text, stdout);
  return 0;
}

int run(CORBA::ORB_ptr orb, const Args& a) {
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  // A POA manager starts out holding requests. Without this step a renderer reading one of our
  // streams would wait for us while we wait for its reply.
  manager->activate();

  obj = orb->resolve_initial_references("NameService");
  CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj.in());
  obj = root->resolve(QuorTest::rendererName(a.app, a.host.empty() ? QuorTest::hostName() : a.host));
  preview::IHPGLRenderer_var renderer = preview::IHPGLRenderer::_narrow(obj.in());

  if (a.op == "load") {
    std::printf("%ld\n", static_cast<long>(renderer->getLoadFactor()));
    return 0;
  }

  preview::IMimeInputStream_var input = serveFile(poa.in(), a.input, a.mime);
  preview::AnnotationSeq annotations;
  // The length has to be set before elements are indexed, since operator[] does not grow a
  // sequence.
  annotations.length(static_cast<CORBA::ULong>(a.annotations.size()));
  for (size_t i = 0; i < a.annotations.size(); ++i) {
    preview::Annotation& ann = annotations[static_cast<CORBA::ULong>(i)];
    ann.stream = serveFile(poa.in(), a.annotations[i].path, "application/vnd.fdf");
    // string_dup gives each member its own copy, which is freed along with the sequence.
    ann.paramA = CORBA::string_dup("quorrender");
    ann.paramB = CORBA::string_dup(("annotation" + std::to_string(i)).c_str());
    ann.color = CORBA::string_dup(a.annotations[i].color.c_str());
    ann.kind = a.annotations[i].kind;
  }

  if (a.op == "bbox") {
    const preview::BoundingBox b = renderer->getBoundingBox(input.in());
    // %g prints six significant digits, at most 13 characters as in -1.23457e-100, so the five
    // lines stay well below 256.
    char text[256];
    std::snprintf(text, sizeof text, "llx=%g\nlly=%g\nurx=%g\nury=%g\nnative_angle=%ld\n",
                  b.llx, b.lly, b.urx, b.ury, static_cast<long>(b.native_angle));
    return writeText(a.output, text);
  }

  if (a.op == "seek") {
    // parse does not know which operations need a further file, so each branch that does tests for
    // it.
    if (a.pattern.empty()) return usage("seek needs --pattern");
    preview::IMimeInputStream_var pattern = serveFile(poa.in(), a.pattern, "image/hpgl");
    const preview::SeekResult r = renderer->seekPattern(input.in(), pattern.in(), a.angle);
    char text[512];
    std::snprintf(text, sizeof text,
                  "angle=%ld\ndx=%g\ndy=%g\ncorrelation=%g\nseparation=%g\noverlap=%g\n"
                  "llx=%g\nlly=%g\nurx=%g\nury=%g\nnative_angle=%ld\n",
                  static_cast<long>(r.angle), r.dx, r.dy, r.correlation, r.separation, r.overlap,
                  r.llx, r.lly, r.urx, r.ury, static_cast<long>(r.native_angle));
    return writeText(a.output, text);
  }

  // Each branch below either assigns this or returns, which lets all operations that yield a
  // stream share the copying code at the end.
  preview::IMimeInputStream_var result;
  if (a.op == "compare") {
    if (a.second.empty()) return usage("compare needs --second");
    preview::IMimeInputStream_var second = serveFile(poa.in(), a.second, a.mime);
    // There is one --angle, so both drawings are turned alike. comparetile passes no angle besides
    // those in its two boxes.
    result = renderer->comparePngByResolution(input.in(), a.angle, second.in(), a.angle, a.dpi,
                                              a.antialias);
  } else if (a.op == "comparepx") {
    if (a.second.empty()) return usage("comparepx needs --second");
    preview::IMimeInputStream_var second = serveFile(poa.in(), a.second, a.mime);
    result = renderer->comparePngByPixelSize(input.in(), a.angle, second.in(), a.angle, a.px,
                                             a.antialias);
  } else if (a.op == "comparetile") {
    if (a.second.empty()) return usage("comparetile needs --second");
    preview::IMimeInputStream_var second = serveFile(poa.in(), a.second, a.mime);
    result = renderer->comparePngTileByResolution(
        input.in(), a.tile, second.in(), a.secondTile, a.dpi, a.antialias,
        static_cast<CORBA::Long>(a.minWidth), static_cast<CORBA::Long>(a.minHeight));
  } else if (a.op == "insert") {
    result = renderer->insertAnnotations(input.in(), a.angle, a.stamp.c_str(), annotations);
  } else if (a.op == "resolution") {
    result = renderer->renderPngByResolution(input.in(), a.dpi, a.antialias, a.angle,
                                             a.stamp.c_str(), annotations);
  } else if (a.op == "pixelsize") {
    result = renderer->renderPngByPixelSize(input.in(), a.px, a.antialias, a.angle,
                                            a.stamp.c_str(), annotations);
  } else if (a.op == "tile") {
    result = renderer->renderPngTileByResolution(input.in(), a.dpi, a.antialias, a.tile,
                                                 a.stamp.c_str(), annotations);
  } else if (a.op == "pdf") {
    preview::PdfInfoSeq info;
    info.length(static_cast<CORBA::ULong>(a.info.size()));
    for (size_t i = 0; i < a.info.size(); ++i) {
      info[static_cast<CORBA::ULong>(i)].key = static_cast<preview::PdfInfoKey>(a.info[i].first);
      info[static_cast<CORBA::ULong>(i)].value = CORBA::string_dup(a.info[i].second.c_str());
    }
    result = renderer->renderPdf(input.in(), info, a.angle, a.stamp.c_str(), annotations);
  } else {
    return usage("unknown --op");
  }

  // Opened only after the call has succeeded, so an exception from the renderer leaves an existing
  // OUTPUT untouched.
  std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
  if (!out) return usage("cannot write the output file");
  for (;;) {
    preview::OctetSeq_var block = result->readBlock(65536);
    // Only an empty block ends the stream; a short one does not. With full blocks, 150000 bytes
    // arrive as 65536, 65536 and 18928, then an empty block.
    if (block->length() == 0) break;
    out.write(reinterpret_cast<const char*>(block->get_buffer()), block->length());
  }
  CORBA::String_var name = result->getPrettyName();
  result->close();
  out.close();
  // Stream errors stick, so this one test after close covers every write in the loop and the final
  // flush. The name is printed only once the file is complete.
  if (!out) return usage("cannot write the output file");
  std::printf("%s\n", name.in());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_var orb;
  try {
    // Tells omniORB that the char strings in this process are UTF-8, which covers the stamp and
    // the document information. The null pair ends the table.
    const char* options[][2] = {{"nativeCharCodeSet", "UTF-8"}, {nullptr, nullptr}};
    // Removes the -ORB options from argc and argv. This has to come before parse, which would
    // count words with a single dash as file names.
    orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "quorrender: ORB_init: %s\n", e._name());
    return 4;
  }
  Args a;
  if (!parse(argc, argv, a)) return usage("bad arguments");
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int status = 4;
  try {
    status = run(orb.in(), a);
  } catch (const CORBA::Exception& e) {
    if (QuorTest::isPreviewException(e)) {
      std::fprintf(stderr, "%s\n", QuorTest::describeCorbaException(e).c_str());
      status = 3;
    } else {
      std::fprintf(stderr, "quorrender: %s\n", e._name());
      status = 4;
    }
  }
  try {
    // The status is already settled, so trouble during shutdown is swallowed rather than allowed
    // to replace it.
    orb->destroy();
  } catch (...) {
  }
  return status;
}
