// Runs Ghostscript as a child process to rasterise one region of page 1 of a PDF file
// into a PNG file, with the installation's script runpdf.ps, logging everything the
// child prints and turning its end into success or an exception.
#ifndef QUORVELD_IMAGING_GSRUNNER_H
#define QUORVELD_IMAGING_GSRUNNER_H

#include <string>
#include <vector>

namespace Zelto {
class FileHandle;
}

namespace Quorvel {

// ---- Start-up settings ---------------------------------------------------------------
// Both paths are set once at start-up, before any render runs; afterwards they are only
// read, from any thread.

// Script path = `installDir` (made absolute against the working directory), a "/" unless
// it already ends with one, then "share/quor/ps/runpdf.ps".  Never throws.
void setRunPdfScript(const std::string& installDir);
// The script path set last ("" before setRunPdfScript).
const std::string& runPdfScript();

// Program path = `configuredPath` unchanged when it is not empty (nothing is checked or
// logged); otherwise the first executable "gs" in a directory of $PATH, logged at
// priority 6 as "Using ghostscript from path <%s>.".  Throws Quorvel::Exception
// (facility quorvelgs, priority 3) "Cannot find ghostscript program gs on PATH." when
// there is none; the program path is then left as it was.
void locateGhostscript(const std::string& configuredPath);
// The program path set last ("" before locateGhostscript).
const std::string& ghostscriptPath();

// The longest a child may run before it is killed (signal 9 to its process group) and
// the render fails; 300 seconds unless set.  A setting of 0 counts as 1.  Safe from any
// thread; a render takes the value in force when it starts.
void setGhostscriptTimeLimit(unsigned seconds);
unsigned ghostscriptTimeLimit();

// ---- Rendering -----------------------------------------------------------------------

// Renders the box (llx, lly, urx, ury in points, the page's own user space, /Rotate
// ignored) of page 1 of `pdfPath` into a `width` x `height` PNG at `pngPath` (8-bit grey
// with `gray`, else 8-bit RGB; anti-aliased with 4 alpha bits when `antialias`, else 1).
// Both paths are made absolute against the working directory.  A region finer than
// Ghostscript can draw (below 2 dpi on either side) is drawn a whole number of times
// larger, at 8 dpi or more where the image limits allow, and averaged down block by
// block to `width` x `height`, with the resolution of that size in its physical-pixel
// chunk; every other region is Ghostscript's own file.  Throws Quorvel::Exception
// (facility quorvelgs, priority 3) "Bounding box is empty." for a box that is empty or
// not finite, "Invalid image size %d x %d." for a side below 1 and "Image size %d x %d
// is too small for a page this large." when even the larger drawing would exceed the
// image limits, else whatever runGhostscript and shrinkPng throw.  A PNG left by a failed child is the
// caller's to remove.  Safe from several threads at once, each with its own files.
void renderPdfPage(const std::string& pdfPath, const std::string& pngPath, int width,
                   int height, const double box[4], bool antialias, bool gray);

// Runs ghostscriptPath() with `args` (args[0] is a label for the log, not passed on;
// the child's argv[0] is the program path) in a process group of its own, logging its
// output line by line.  The child's environment is PATH and its TMPDIR, TEMP and TMP
// alone, which name a fresh, empty directory of mode 0700 made for this run (below
// $TMPDIR, else /tmp, named "quorveld-gs-<pid>-XXXXXX" after this process) and removed
// with its content after it; that directory is also the child's working directory, so
// that what Ghostscript may read as its own holds no file of anyone else (only a process
// killed with signal 9 leaves its directory; Ghostscript itself then ends too, by its
// parent-death signal).  Returns when it
// exited with status 0.  Throws:
//  - Quorvel::CException (quorvelgs, 3) "Cannot create a temporary directory for
//    ghostscript from %s" with the name pattern and the system error;
//  - what Zelto::Process::start throws when the child cannot be started;
//  - Quorvel::Exception (quorvelgs, 3) "%s return non-zero status %d." with the program
//    path and the exit status (-N when signal N ended it);
//  - Quorvel::Exception (quorvelgs, 3) "%s did not finish within %u seconds." after the
//    time limit, once the child's group has been killed and the child reaped;
//  - any other failure of a poll or a wait, after the child's group has been killed.
// An interrupted wait (the thread's signal event, the global signal event) or the stop
// flag sends signal 15 to the child's group; a second interrupt, or 5 seconds without an
// end, sends signal 9; the child's end is awaited and judged as above.  On every path
// out the child is reaped: none outlives the call.
void runGhostscript(const std::vector<std::string>& args);

// Removes the empty run directories (see runGhostscript) of this user in $TMPDIR (else
// /tmp) whose process no longer runs, or that carry this process's id: what a daemon
// killed with signal 9 left.  Directories of running processes, with files in them, of
// other users, or named without a process id stay.  Called once at start-up, before any
// run; failures are ignored.
void removeStaleGhostscriptDirs();

// Reads at most 2048 bytes from `handle` and logs each line as "<name>: <line>" at
// priority 7 (a last piece without line feed as "<name>: <piece><eol missing>."); an
// end of input is logged at priority 6 as "<name>: peer closed donnection." and closes
// the handle.  Blocks while nothing is buffered; throws what FileHandle::read throws.
void logChildOutput(Zelto::FileHandle* handle, const char* name);

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_GSRUNNER_H
