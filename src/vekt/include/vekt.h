/* vekt: an HPGL rendering library with a plain C interface.
 * Drawings are read by a reader and sent as paths to devices (raster, plot size, PDF,
 * or a caller's own device record); images, streams and matrices support them. */
#ifndef VEKT_INCLUDE_VEKT_H
#define VEKT_INCLUDE_VEKT_H

#include <stdarg.h>
#include <stddef.h>

/* The library builds with hidden visibility: only the functions below are exported. */
#define VEKT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEKT_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define VEKT_PRINTF(fmt, first)
#endif

/* Conventions.
 * - A box is double[4]: llx, lly, urx, ury, in points (1/72 inch).
 * - A point is double[2]: x, y.
 * - A matrix is double[6]: x0, y0, mxx, mxy, myx, myy and maps (x, y) to
 *   (x0 + mxx*x + mxy*y, y0 + myx*x + myy*y).
 * - A colour is double[3]: red, green, blue in 0..1.
 * - Status results: vekt_read, vekt_reader_imbue and vekt_ostream_printf fail below 0;
 *   every other int result fails when not 0. After a failure vekt_get_error() says why.
 * - Ownership: a call that takes a stream, device or image owns it from the call on,
 *   even when the call fails (it then releases it).
 * - Threads: every object belongs to one thread at a time; different objects may be used
 *   on different threads at once. The error text is per thread. The exceptions are
 *   vekt_reader_interrupt and vekt_log (any thread), vekt_get_error and vekt_set_error
 *   (each thread its own text), and the process-wide calls vekt_init, vekt_cleanup and
 *   vekt_set_logger (start-up and shut-down only).
 * - Threads the library starts: only a paint device ending a page (vekt_showpage, or
 *   vekt_read ending the drawing's page) draws on more threads than the caller's, and then
 *   on at most as many as vekt_paint_device_set_threads allows, the caller's included (1,
 *   none started, unless set). Every thread it starts is joined before the call returns;
 *   no other call starts a thread, and the library keeps none between calls.
 * - Failures: no call lets a C++ exception out; running out of memory is a failure with
 *   its error text like any other. */

/* ------------------------------------------------------------------------------------
 * Library set-up, errors and logging
 * ------------------------------------------------------------------------------------ */

/* Loads the shared read-only data (the Hershey stroke fonts, from
 * <installDir>/share/hershey-fonts when that exists, else /usr/share/hershey-fonts).
 * Returns 0, or -1 when no font could be loaded (the library still works; labels are
 * then not drawn). Call once before any other thread uses the library. installDir may
 * be NULL. */
VEKT_EXPORT int vekt_init(const char *installDir);

/* Releases what vekt_init loaded. No library object may be in use. */
VEKT_EXPORT void vekt_cleanup(void);

/* Function that receives the library's debug log lines (without line end). */
typedef void (*vekt_logger_func)(const char *format, va_list args);

/* Sets the log receiver; NULL discards log lines (the default). Start-up only. */
VEKT_EXPORT void vekt_set_logger(vekt_logger_func fn);

/* Writes one log line through the receiver. Thread-safe. */
VEKT_EXPORT void vekt_log(const char *format, ...) VEKT_PRINTF(1, 2);

/* The calling thread's last failure text ("" when none). The pointer stays valid until
 * the thread's next vekt_set_error; never NULL. */
VEKT_EXPORT const char *vekt_get_error(void);

/* Sets the calling thread's failure text from a printf format; returns -1, the value
 * every failing call returns, so that `return vekt_set_error(...)` reads naturally. */
VEKT_EXPORT int vekt_set_error(const char *format, ...) VEKT_PRINTF(1, 2);

/* As vekt_set_error with an argument list. */
VEKT_EXPORT int vekt_set_error_v(const char *format, va_list args) VEKT_PRINTF(1, 0);

/* The system error number (errno) of the calling thread's last failure when a system call
 * failed for it, such as a write that found the disk full (ENOSPC); 0 for every other
 * failure. A new failure text resets it; setting the same text again keeps it. */
VEKT_EXPORT int vekt_get_error_number(void);

/* As vekt_set_error, for a failure of the system call that set errno to `error`: the
 * error number vekt_get_error_number says. Returns -1. */
VEKT_EXPORT int vekt_set_system_error(int error, const char *format, ...) VEKT_PRINTF(2, 3);

/* ------------------------------------------------------------------------------------
 * Streams
 * ------------------------------------------------------------------------------------ */

typedef struct vekt_istream vekt_istream;
typedef struct vekt_ostream vekt_ostream;

/* Operation table of an input stream. The slot order is fixed: callers and filters
 * address the operations by position. */
typedef struct vekt_istream_ops {
  /* 0: next byte (0..255), or -1 at the end or on error. */
  int (*getc)(vekt_istream *is);
  /* 1: puts c back so that the next getc returns it; returns c or -1. At least one
   *    byte of put-back is guaranteed after a getc. */
  int (*ungetc)(vekt_istream *is, int c);
  /* 2: closes the stream and releases its record; 0 or -1 (released either way). */
  int (*close)(vekt_istream *is);
  /* 3: current position in bytes, or -1. */
  long long (*tell)(vekt_istream *is);
  /* 4: not 0 when the end has been reached. */
  int (*eof)(vekt_istream *is);
  /* 5: moves to the byte position pos (0 = start), dropping put-back; 0 or -1. */
  int (*seek)(vekt_istream *is, long long pos);
  /* 6: not 0 when a read error happened. */
  int (*error)(vekt_istream *is);
  /* 7: reads up to count elements of size bytes into buf, like fread; returns the
   *    number of whole elements read (0 at the end or on error). */
  size_t (*read)(vekt_istream *is, void *buf, size_t size, size_t count);
} vekt_istream_ops;

/* An input stream: its operation table followed by the implementation's own data
 * (a caller may define its own stream as a struct whose first member is `ops`).
 * Slot 2 releases the record, however its implementation allocated it. */
struct vekt_istream {
  const vekt_istream_ops *ops;
};

/* Operation table of an output stream. */
typedef struct vekt_ostream_ops {
  /* 0: writes one byte; returns it (0..255) or -1. */
  int (*putc)(vekt_ostream *os, int c);
  /* 1: writes n bytes; returns n or -1. */
  long (*write)(vekt_ostream *os, const void *buf, size_t n);
  /* 2: flushes, closes and releases the stream; 0 or -1 (released either way). */
  int (*close)(vekt_ostream *os);
  /* 3: pushes buffered bytes to the file; 0 or -1. */
  int (*flush)(vekt_ostream *os);
  /* 4: bytes written so far, or -1. */
  long long (*tell)(vekt_ostream *os);
} vekt_ostream_ops;

/* An output stream: operation table first, as for input streams; slot 2 releases it. */
struct vekt_ostream {
  const vekt_ostream_ops *ops;
};

/* Opens a file for reading (buffered; supports put-back, seek and block reads).
 * Returns the stream, or NULL with the error text set. The caller owns it. */
VEKT_EXPORT vekt_istream *vekt_new_file_istream(const char *path);

/* Creates or truncates a file for writing (buffered). Returns the stream or NULL with
 * the error text set. The caller owns it. */
VEKT_EXPORT vekt_ostream *vekt_new_file_ostream(const char *path);

/* Opens a result file for writing: created with mode 0640 (less the umask) or truncated;
 * refuses a symbolic link at the path. Every writer of a result opens its file here.
 * Returns the descriptor (close-on-exec), or -1 with errno set (ELOOP for a link, EINVAL
 * for no path); sets no error text. */
VEKT_EXPORT int vekt_open_result_file(const char *path);

/* Convenience wrappers for the slots; each returns the slot's result. */
VEKT_EXPORT int vekt_istream_close(vekt_istream *is);
VEKT_EXPORT int vekt_ostream_close(vekt_ostream *os);

/* Formats and writes text; returns the number of bytes written, or below 0 on failure. */
VEKT_EXPORT int vekt_ostream_printf(vekt_ostream *os, const char *format, ...)
    VEKT_PRINTF(2, 3);

/* ------------------------------------------------------------------------------------
 * Matrices
 * ------------------------------------------------------------------------------------ */

VEKT_EXPORT void vekt_matrix_set_identity(double m[6]);

/* out := the point mapped by m. out may alias pt. */
VEKT_EXPORT void vekt_matrix_xform(double out[2], const double pt[2], const double m[6]);

/* out := the vector mapped by m without translation. out may alias v. */
VEKT_EXPORT void vekt_matrix_dxform(double out[2], const double v[2], const double m[6]);

/* out := the point mapped by the inverse of m; returns 0, or -1 (error text set, out :=
 * pt) when m is singular. out may alias pt. */
VEKT_EXPORT int vekt_matrix_ixform(double out[2], const double pt[2], const double m[6]);

/* out := the bounding box of box mapped by m (all four corners). out may alias box. */
VEKT_EXPORT void vekt_matrix_xform_bbox(double out[4], const double m[6],
                                        const double box[4]);

/* out := first a, then b: out(p) = b(a(p)). out may alias a or b. */
VEKT_EXPORT void vekt_matrix_multiply(double out[6], const double a[6], const double b[6]);

/* out := inverse of m; 0, or -1 (error text set, out unchanged) when m is singular. */
VEKT_EXPORT int vekt_matrix_invert(double out[6], const double m[6]);

/* m := m followed by a translation / scaling / counter-clockwise rotation (degrees). */
VEKT_EXPORT void vekt_matrix_translate(double m[6], double tx, double ty);
VEKT_EXPORT void vekt_matrix_scale(double m[6], double sx, double sy);
VEKT_EXPORT void vekt_matrix_rotate(double m[6], double degrees);

/* Determinant mxx*myy - mxy*myx. */
VEKT_EXPORT double vekt_matrix_det(const double m[6]);

/* ------------------------------------------------------------------------------------
 * Images
 * ------------------------------------------------------------------------------------ */

typedef struct vekt_image vekt_image;

typedef struct vekt_image_ops {
  /* 0: the colour of pixel (x, y) (row 0 at the top) as bytes R, G, B (grey images give
   *    three equal bytes) and its alpha in 0..1; 0, or -1 outside the image. */
  int (*get_pixel)(const vekt_image *image, int x, int y, unsigned char rgb[3],
                   double *alpha);
  /* 1: releases the image and its record. */
  void (*destroy)(vekt_image *image);
} vekt_image_ops;

struct vekt_image {
  const vekt_image_ops *ops;
};

/* Largest accepted image: each side at most 32767 pixels, at most 256 Mi pixels. */
#define VEKT_IMAGE_MAX_SIDE 32767
#define VEKT_IMAGE_MAX_PIXELS (256LL * 1024 * 1024)

/* Creates an image of width x height pixels; depth 8 (grey, one byte per pixel) or 24
 * (RGB, three bytes per pixel in the order R, G, B). reserved must be 0. With clear not
 * 0 every pixel starts white, else black (0). Rows are packed (stride = width * bytes
 * per pixel). Returns the image (owned by the caller) or NULL with the error text set
 * (sizes below 1 or beyond the limits above, other depths, no memory). */
VEKT_EXPORT vekt_image *vekt_new_png_image(int width, int height, int depth, int reserved,
                                           int clear);

/* Hands out the pixel buffer (row 0 first), the row stride in bytes and the depth (8 or
 * 24); any output pointer may be NULL. The buffer belongs to the image. 0 or -1. */
VEKT_EXPORT int vekt_image_get_data(vekt_image *image, unsigned char **data, int *rowStride,
                                    int *depth);

/* Width and height in pixels; 0 or -1. */
VEKT_EXPORT int vekt_image_get_size(const vekt_image *image, int *width, int *height);

/* Releases an image (NULL is allowed). */
VEKT_EXPORT void vekt_image_destroy(vekt_image *image);

/* Writes an image as an 8-bit grey or RGB PNG with a physical-size chunk (pixels per
 * metre from xdpi, ydpi). 0 or -1. */
VEKT_EXPORT int vekt_image_write_png(const vekt_image *image, const char *path, double xdpi,
                                     double ydpi);

/* ------------------------------------------------------------------------------------
 * Devices
 * ------------------------------------------------------------------------------------ */

typedef struct vekt_device vekt_device;

/* The interface version every device answers in slot 24. */
#define VEKT_DEVICE_INTERFACE_VERSION 636

/* Fill and clip rules. */
#define VEKT_FILL_EVEN_ODD 0
#define VEKT_FILL_NONZERO 1

/* Line caps and joins (PostScript numbering). */
#define VEKT_CAP_BUTT 0
#define VEKT_CAP_ROUND 1
#define VEKT_CAP_SQUARE 2
#define VEKT_JOIN_MITER 0
#define VEKT_JOIN_ROUND 1
#define VEKT_JOIN_BEVEL 2

/* Device type record: the type name followed by the operation slots 1..25, in this
 * order. Coordinates are device space in points. Every slot returns 0, or the result of
 * vekt_set_error (-1) on failure, unless stated otherwise. Slots 19..23 may be NULL;
 * all others must be set. */
typedef struct vekt_device_type {
  const char *name;
  /* 1 */ int (*moveto)(vekt_device *dev, const double pt[2]);
  /* 2 */ int (*lineto)(vekt_device *dev, const double pt[2]);
  /* 3 */ int (*curveto)(vekt_device *dev, const double p1[2], const double p2[2],
                         const double p3[2]);
  /* 4 */ int (*newpath)(vekt_device *dev);
  /* 5 */ int (*closepath)(vekt_device *dev);
  /* 6: strokes and then clears the current path. */
  int (*stroke)(vekt_device *dev);
  /* 7: fills and then clears the current path; rule VEKT_FILL_*. */
  int (*fill)(vekt_device *dev, int rule);
  /* 8, 9: save and restore colour, line state, raster operation and clip. */
  int (*gsave)(vekt_device *dev);
  int (*grestore)(vekt_device *dev);
  /* 10: intersects the clip with the current path (rule VEKT_FILL_*), then clears the
   *     path. */
  int (*clip)(vekt_device *dev, int rule);
  /* 11 */ int (*setrgbcolor)(vekt_device *dev, const double rgb[3]);
  /* 12: dash lengths in points (count 0: solid); offset into the pattern. */
  int (*setdash)(vekt_device *dev, const double *dashes, int count, double offset);
  /* 13: line width in points; 0 means the thinnest line the device can draw. */
  int (*setlinewidth)(vekt_device *dev, double width);
  /* 14, 15: VEKT_CAP_*, VEKT_JOIN_*. */
  int (*setlinecap)(vekt_device *dev, int cap);
  int (*setlinejoin)(vekt_device *dev, int join);
  /* 16 */ int (*setmiterlimit)(vekt_device *dev, double limit);
  /* 17: PCL raster operation (0..255; 252 is the default, "pattern or source") with the
   *     source and pattern transparency flags (1 = transparent). */
  int (*setrop3)(vekt_device *dev, int rop, int sourceTransparent,
                 int patternTransparent);
  /* 18: ends a page (flags: 0); a raster device writes its file here. */
  int (*showpage)(vekt_device *dev, int flags);
  /* 19: completes the device's output (vekt_device_finish); may be NULL. */
  int (*finish)(vekt_device *dev);
  /* 20: draws an image; matrix maps the unit square (0,0)-(1,1) onto the page, the
   *     image's row 0 at y = 1. May be NULL (images are then skipped). */
  int (*drawimage)(vekt_device *dev, const vekt_image *image, const double matrix[6]);
  /* 21..23: reserved, NULL. */
  int (*reserved21)(vekt_device *dev);
  int (*reserved22)(vekt_device *dev);
  int (*reserved23)(vekt_device *dev);
  /* 24: returns VEKT_DEVICE_INTERFACE_VERSION. */
  int (*interface_version)(vekt_device *dev);
  /* 25: releases what the device holds, but not the record itself (vekt_device_destroy
   *     frees the record afterwards). */
  void (*destroy)(vekt_device *dev);
} vekt_device_type;

/* A device: its first field points to its type record; the implementation's data
 * follows. Records are allocated with malloc() (vekt_device_destroy frees them). */
struct vekt_device {
  const vekt_device_type *type;
};

/* The device's type name (e.g. "vekt_paint_device", "vekt_plotsize_device",
 * "vekt_pdf_device"), or "" for NULL. */
VEKT_EXPORT const char *vekt_device_rtti(const vekt_device *dev);

/* Draws text into the device as filled outline paths in light grey, centred in box along
 * its lower-left to upper-right diagonal, the font size being size points or less so
 * that the text fits the box (callers draw it before or after the drawing as they need).
 * encoding: "UTF-8" (any case) or "ISO-8859-1"/"latin1". 0 or -1 (invalid text,
 * unknown encoding, empty box, device failure). Does not take ownership. */
VEKT_EXPORT int vekt_device_stamp(vekt_device *dev, const double box[4], const char *text,
                                  const char *encoding, double size);

/* Completes the device's output (slot 19 when present); 0 or -1. */
VEKT_EXPORT int vekt_device_finish(vekt_device *dev);

/* Ends the page (slot 18); 0 or -1. */
VEKT_EXPORT int vekt_showpage(vekt_device *dev, int flags);

/* Releases a device: slot 25, then free() of the record. NULL is allowed. */
VEKT_EXPORT void vekt_device_destroy(vekt_device *dev);

/* --- Plot-size device: records the bounds of everything drawn. ---------------------- */

/* Creates a device that draws nothing and collects the extent of what is stroked or
 * filled (inside the current clip). With strokeExtent not 0 a stroke counts with its
 * line width (half the width around the path); reserved is ignored (callers pass 1).
 * Type name "vekt_plotsize_device". Returns the device or NULL. */
VEKT_EXPORT vekt_device *vekt_new_plotsize_device(int strokeExtent, int reserved);

/* The collected extent in points (unit must be 1). An empty drawing gives 0, 0, 0, 0.
 * 0, or -1 when the device is not a plot-size device. */
VEKT_EXPORT int vekt_getplotsize(vekt_device *dev, int unit, double box[4]);

/* --- Paint device: draws onto an image and writes it as PNG. ------------------------- */

/* Creates a raster device that maps box (device space, points) onto the whole image and
 * draws onto it (what the image holds stays as background). At every page end it writes
 * the page to pngPath as 8-bit grey (depth 8) or RGB (depth 24) PNG with a
 * physical-size chunk giving the resolution (pixels per point x 72); an empty or NULL
 * path writes nothing. The image's pixels (get_pixel, vekt_image_get_data) show what has
 * been drawn so far.
 * antialias not 0 smooths edges. Owns the image (also on failure; the image dies with the
 * device). Type name "vekt_paint_device". Returns the device or NULL.
 * What a page may cost is bounded twice: a drawing call fails with "Drawing is too large
 * to render (... MiB of drawing record)." once the page's record of what was drawn would
 * pass a gigabyte, and with "Drawing is too large to render (... million pixels to
 * draw)." once the pixels its strokes and fills make the rasteriser look at would pass a
 * thousand million (a stroke counts its length times the pen's width plus two pixels, a
 * fill a sixteenth of its bounding rows times columns, without antialiasing each pixel
 * an eighth), all at the page's resolution.
 * Time beyond that is bounded by the caller's interrupt, which is heard within a drawing
 * too. */
VEKT_EXPORT vekt_device *vekt_new_paint_device(vekt_image *image, const char *pngPath,
                                               const double box[4], int antialias);

/* Lines thinner than one pixel are drawn one pixel wide with this opacity (0 < alpha
 * <= 1; 1 by default). 0 or -1. */
VEKT_EXPORT int vekt_paint_device_set_thin_alpha(vekt_device *dev, double alpha);

/* Lets the device draw a page on up to `threads` threads at once, the calling thread
 * included (1..64; 1 by default). A page drawn on one thread is the same, byte for byte,
 * as on several. The threads draw while vekt_showpage (or the vekt_read that ends the
 * page) runs and are joined before it returns. 0 or -1. */
VEKT_EXPORT int vekt_paint_device_set_threads(vekt_device *dev, int threads);

/* Not 0: images drawn onto the device are smoothed when scaled; 0 (default): nearest
 * pixel. 0 or -1. */
VEKT_EXPORT int vekt_paint_device_set_image_interpolation(vekt_device *dev, int on);

/* The device's image (still owned by the device), or NULL for another device. */
VEKT_EXPORT vekt_image *vekt_paint_device_get_image(vekt_device *dev);

/* ------------------------------------------------------------------------------------
 * Reader: reads an HPGL (HP-GL/2, HP-GL/1, with PCL/PJL wrappers) drawing and renders it
 * into its current device.
 * ------------------------------------------------------------------------------------ */

typedef struct vekt_reader vekt_reader;

/* Page and frame callbacks: context, the device being drawn into, two matrices, a box
 * and the page or frame number (from 0). For pages: m1 maps the plot (points, as the
 * plot-size device measures it) into device space, m2 is unused (NULL), box is the page
 * box in plot coordinates. For frames: m1 maps the plot into device space, m2 maps
 * the coordinates in which the drawing's next absolute move would be read at that
 * point (its current user units, with scaling and rotation) into device space, box is
 * the frame's extent in plot coordinates. A result other than 0 makes the
 * read fail (the callback sets the error text). */
typedef int (*vekt_asset_func)(void *context, vekt_device *dev, const double *m1,
                               const double *m2, const double *box, int number);

/* Creates a reader over is that renders into dev. format must be 0 (HPGL, PCL/PJL
 * wrappers recognised); own must be 1 (the reader owns is and dev). Returns the reader or
 * NULL with the error text set (is and dev are then released). */
VEKT_EXPORT vekt_reader *vekt_new_reader(vekt_istream *is, vekt_device *dev, int format,
                                         int own);

/* Rewinds the input and renders it whole into the current device (mode must be 1),
 * calling the page and frame callbacks and ending the page on the device. Returns 0, or
 * below 0 on failure (malformed input beyond repair, a device or callback failure, an
 * interrupt). */
VEKT_EXPORT int vekt_read(vekt_reader *reader, int mode);

/* Makes dev the device of later reads; the reader owns it (and keeps earlier devices
 * alive until it is destroyed). Returns 0 or below 0. */
VEKT_EXPORT int vekt_reader_imbue(vekt_reader *reader, vekt_device *dev);

/* Makes later reads take their input from is; the reader owns it (and keeps earlier
 * streams until it is destroyed). 0 or -1. */
VEKT_EXPORT int vekt_reader_attach(vekt_reader *reader, vekt_istream *is);

/* Lays later reads out on a page fitted to box (plot coordinates, points): the page
 * matrix translates the box to the origin, rotates it counter-clockwise by angle
 * (degrees), shifts the rotated bounds to (border, border) and scales down uniformly to
 * fit maxWidth x maxHeight; box is rewritten to (0, 0, W + 2*border, H + 2*border), the
 * page box in device space. Frames of one drawing go side by side along +x. 0 or -1
 * (empty or non-finite box). */
VEKT_EXPORT int vekt_reader_set_dynamic_page(vekt_reader *reader, double box[4],
                                             double maxWidth, double maxHeight,
                                             double border, double angle);

/* Callback run once per page after the drawing (NULL fn: none). 0 or -1. */
VEKT_EXPORT int vekt_reader_set_page_asset_func(vekt_reader *reader, void *context,
                                                vekt_asset_func fn);

/* Callback run once per frame, after the frame's drawing and before the input that
 * follows the frame advance is read; at the end of input only for a non-empty last
 * frame. 0 or -1. */
VEKT_EXPORT int vekt_reader_set_frame_asset_func(vekt_reader *reader, void *context,
                                                 vekt_asset_func fn);

/* Every later page gets the stamp text drawn by vekt_device_stamp into box (device
 * space, points) before the drawing. An empty text removes it. 0 or -1. */
VEKT_EXPORT int vekt_reader_stamp(vekt_reader *reader, const double box[4],
                                  const char *text, const char *encoding, double size);

/* Makes the running (or next) read fail soon with "Interrupted."; safe from any thread
 * while the reader exists. A page being drawn hears it between its bands, which a dense
 * drawing keeps to about a second each, and every few thousand pieces of one drawing's
 * path within a band. */
VEKT_EXPORT void vekt_reader_interrupt(vekt_reader *reader);

/* The pen the drawing currently has selected (1 after initialisation). */
VEKT_EXPORT int vekt_reader_get_current_pen(vekt_reader *reader);

/* While a read runs (from a page or frame callback): the drawing's width unit as its
 * last WU or IN left it (0 millimetres, 1 percent of the P1-P2 diagonal) into *unit, and
 * the widths of pens 0 to count - 1 in that unit into widths. Returns the number of pens
 * the reader keeps (count may be smaller), or -1 with the error text set when no read
 * runs. */
VEKT_EXPORT int vekt_reader_get_pen_widths(vekt_reader *reader, int *unit, double *widths,
                                           int count);

/* Closes the reader's streams, then destroys its devices and the reader. NULL is
 * allowed. */
VEKT_EXPORT void vekt_destroy_reader(vekt_reader *reader);

#ifdef __cplusplus
}
#endif

#endif /* VEKT_INCLUDE_VEKT_H */
