/* vektpdf: the PDF add-on of the vekt rendering library.
 * Reads, edits, signs and writes PDF files, writes drawings as PDF through a device, and
 * holds FDF annotation bundles that it imports into PDF files or draws into any device. */
#ifndef VEKTPDF_INCLUDE_VEKTPDF_H
#define VEKTPDF_INCLUDE_VEKTPDF_H

#include "vekt.h"

/* The add-on builds with hidden visibility: only the functions below are exported. */
#define VEKTPDF_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Conventions are those of vekt.h: boxes double[4] (llx, lly, urx, ury in points), points
 * double[2], matrices double[6], colours double[3]; a status result fails when not 0 and
 * leaves the reason in vekt_get_error(); a call that takes a stream or device owns it from
 * the call on, even when it fails. Every object belongs to one thread at a time; distinct
 * objects may be used on distinct threads at once. Pages count from 0. */

typedef struct vekt_pdf_file vekt_pdf_file;
typedef struct vekt_pdf_fdf_bundle vekt_pdf_fdf_bundle;

/* Document-information keys. 0..8 belong to the PDF device, 9..15 to PDF files. */
#define VEKT_PDF_INFO_TITLE 0
#define VEKT_PDF_INFO_AUTHOR 1
#define VEKT_PDF_INFO_SUBJECT 2
#define VEKT_PDF_INFO_KEYWORDS 3
#define VEKT_PDF_INFO_CREATOR 4
#define VEKT_PDF_INFO_CREATION_DATE 5 /* "YYYYMMDDHHMMSSZ", UTC */
#define VEKT_PDF_INFO_MOD_DATE 6      /* "YYYYMMDDHHMMSS+HHMM" / "-HHMM", local time */
#define VEKT_PDF_INFO_ANNOTATION 7    /* a note shown on every page */
#define VEKT_PDF_INFO_SCALE_ANNO 8    /* a scale text drawn on every page */
#define VEKT_PDF_INFO_SUBMIT_MSG 9    /* message stored with the document and its signature */
#define VEKT_PDF_INFO_OPEN_SCRIPT 10  /* JavaScript run when the document opens */
#define VEKT_PDF_INFO_DC_SCRIPT 11    /* ... before the document closes */
#define VEKT_PDF_INFO_WS_SCRIPT 12    /* ... before it is saved */
#define VEKT_PDF_INFO_DS_SCRIPT 13    /* ... after it was saved */
#define VEKT_PDF_INFO_WP_SCRIPT 14    /* ... before it is printed */
#define VEKT_PDF_INFO_DP_SCRIPT 15    /* ... after it was printed */

/* FDF import modes. */
#define VEKT_PDF_FDF_EDITABLE 0 /* annotations stay editable */
#define VEKT_PDF_FDF_DRAWN 2    /* annotations are drawn into the page as paths */
#define VEKT_PDF_FDF_LOCKED 3   /* annotations are locked against change */

/* ------------------------------------------------------------------------------------
 * Library set-up
 * ------------------------------------------------------------------------------------ */

/* Prepares the add-on; call once after vekt_init and before other threads use it.
 * Returns 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_init(void);

/* Releases what vekt_pdf_init prepared. No add-on object may be in use. */
VEKTPDF_EXPORT void vekt_pdf_cleanup(void);

/* Reads a password file into buffer (size bytes, at most size - 1 of content plus a
 * terminating zero). One trailing line end ("\n" or "\r\n") is stripped. A longer content,
 * a zero byte inside it, or an unreadable file fail with the error text set (the text never
 * holds the content). Logs a warning when the file is readable by others. On failure the
 * buffer holds only zeros. Returns 0 or -1. Thread-safe. */
VEKTPDF_EXPORT int vekt_pdf_read_passfile(char *buffer, size_t size, const char *path);

/* ------------------------------------------------------------------------------------
 * PDF files
 * ------------------------------------------------------------------------------------ */

/* Reads a whole PDF file from is (damaged files are repaired where possible) and closes
 * the stream. A file that needs a password still opens: it reports itself encrypted and
 * refuses every other operation. Returns the file (owned by the caller) or NULL. */
VEKTPDF_EXPORT vekt_pdf_file *vekt_new_pdf_file(vekt_istream *is);

/* As vekt_new_pdf_file, but asks interrupted(data) now and then while it checks and
 * reads the file (on the caller's thread, at least every few milliseconds of work); once
 * that returns not 0 the call fails soon with "Interrupted.". Reading the stream itself
 * and steps of qpdf's own are not interrupted: they are bounded by the file's size and by
 * the checks that run before them. interrupted may be NULL. */
VEKTPDF_EXPORT vekt_pdf_file *vekt_new_pdf_file_interruptible(vekt_istream *is,
                                                              int (*interrupted)(void *data),
                                                              void *data);

/* Releases a file (NULL allowed). */
VEKTPDF_EXPORT void vekt_destroy_pdf_file(vekt_pdf_file *pdf);

/* Not 0 when the file is encrypted (with or without a user password). */
VEKTPDF_EXPORT int vekt_pdf_file_is_encrypted(vekt_pdf_file *pdf);

/* Marks the file as a copy made only to be rendered: the changes a certification
 * (/Perms /DocMDP) forbids are then made all the same. What such a file writes must never
 * be handed on as the document; it is for rasterising alone, so a signed file is then
 * rewritten whole rather than updated (its signatures need not verify). Set it before
 * any change.
 * 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_set_render_only(vekt_pdf_file *pdf);

/* Number of pages, or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_get_npages(vekt_pdf_file *pdf);

/* The page's crop box (falling back to its media box; clipped to the media box),
 * normalised so that llx <= urx and lly <= ury. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_get_page_crop_box(vekt_pdf_file *pdf, int page, double box[4]);

/* The page's /Rotate (clockwise display rotation in degrees), reduced modulo 360 with
 * its sign kept (so -270 stays -270, 450 gives 90). 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_get_native_page_angle(vekt_pdf_file *pdf, int page, int *angle);

/* Turns the page counter-clockwise by angle degrees for good: the content, the page boxes
 * and the annotations are mapped so that the crop box lands at the origin, and the page's
 * /Rotate is dropped. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_rotate_page(vekt_pdf_file *pdf, int page, int angle);

/* Sets document-information key 9..15 (see above) to value; encoding "UTF-8" (any case)
 * or "ISO-8859-1"/"latin1". An empty value removes the entry. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_set_info(vekt_pdf_file *pdf, int key, const char *value,
                                          const char *encoding);

/* Makes vekt_pdf_file_write sign the document (detached PKCS#7 signature) with the key
 * and certificate of the PKCS#12 file p12Path, opened with password (never stored nor
 * logged). Logs a warning when the file is readable by others. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_set_signer(vekt_pdf_file *pdf, const char *p12Path,
                                            const char *password);

/* Locks every annotation of the page against moving, deleting and editing. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_lock_page_annots(vekt_pdf_file *pdf, int page);

/* A device drawing (in page space) into a new annotation of the page, or behind the page's
 * content. vekt_device_finish puts the drawing into the file; vekt_device_destroy
 * releases the device. The device must be destroyed before the file. NULL on failure. */
VEKTPDF_EXPORT vekt_device *vekt_pdf_file_new_anno_device(vekt_pdf_file *pdf, int page);
VEKTPDF_EXPORT vekt_device *vekt_pdf_file_new_background_device(vekt_pdf_file *pdf, int page);

/* Adds the bundle's annotations to the file, each on its page, unshifted: editable and
 * locked ones as annotations (with appearances drawn by the add-on), drawn ones as paths
 * in a page annotation. Annotations lying farther than border points outside their
 * page's crop box, or on pages the file lacks, are left out. The bundle stays the
 * caller's and may be destroyed before the file is written. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_import_fdf_bundle(vekt_pdf_file *pdf, vekt_pdf_fdf_bundle *bundle,
                                                   double border);

/* Writes the file to os (and signs it when a signer is set); owns and closes os.
 * 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_file_write(vekt_pdf_file *pdf, vekt_ostream *os);

/* ------------------------------------------------------------------------------------
 * PDF writing device
 * ------------------------------------------------------------------------------------ */

/* A device that writes what it is given as vector PDF to path: one page per page end,
 * of the size of box (its media box is box), the file rewritten at each page end so that
 * it is complete when the read that drives the device ends. version is the PDF minor
 * version (1.version, 3..7), compress not 0 compresses the content. Type name
 * "vekt_pdf_device". NULL on failure. */
VEKTPDF_EXPORT vekt_device *vekt_new_pdf_device(const char *path, const double box[4], int version,
                                                int compress);

/* Document information of the device's file: keys 0..4, 7, 8 take text; 5 takes a UTC
 * date "YYYYMMDDHHMMSSZ" and 6 a local date "YYYYMMDDHHMMSS+HHMM" (as written by
 * the rendering daemon; a leading "D:" is allowed). encoding as for
 * vekt_pdf_file_set_info. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_device_set_info(vekt_device *dev, int key, const char *value,
                                            const char *encoding);

/* The device's own page assets for the current page (the notes of keys 7 and 8), placed
 * in the corners of pageBox (plot coordinates) mapped by matrix (plot to page). Meant for
 * the reader's page-asset callback. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_device_render_page_assets(vekt_device *dev, const double matrix[6],
                                                      const double pageBox[4], int page);

/* ------------------------------------------------------------------------------------
 * FDF annotation bundles
 * ------------------------------------------------------------------------------------ */

/* An empty bundle (owned by the caller) or NULL. */
VEKTPDF_EXPORT vekt_pdf_fdf_bundle *vekt_pdf_new_fdf_bundle(void);

/* Adds the annotations of the FDF document read from is (owned, closed here). paramA
 * becomes each annotation's title (/T), paramB its name (/NM; further annotations of the
 * same document get "-2", "-3", ... appended); NULL or "" keep the document's own. The
 * texts are in encoding (as for vekt_pdf_file_set_info). colour, when not NULL, replaces
 * every annotation's colour. mode: VEKT_PDF_FDF_EDITABLE, _DRAWN or _LOCKED. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_fdf_bundle_import_fdf(vekt_pdf_fdf_bundle *bundle,
                                                  vekt_istream *is, const char *paramA,
                                                  const char *paramB, const char *encoding,
                                                  const double *colour, int mode);

/* Draws the annotations of the page as paths into dev, every point p at p + offset,
 * clipped to pageBox (device space); only annotations whose shifted extent meets pageBox
 * are drawn. Does not take dev. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_fdf_bundle_render(vekt_pdf_fdf_bundle *bundle, vekt_device *dev,
                                              const double offset[2], const double pageBox[4],
                                              int page);

/* *count := the number of annotations vekt_pdf_fdf_bundle_render would draw. 0 or -1. */
VEKTPDF_EXPORT int vekt_pdf_fdf_bundle_count_annotations(vekt_pdf_fdf_bundle *bundle,
                                                         int *count, const double offset[2],
                                                         const double pageBox[4], int page);

/* Releases a bundle (NULL allowed). */
VEKTPDF_EXPORT void vekt_pdf_fdf_bundle_destroy(vekt_pdf_fdf_bundle *bundle);

#ifdef __cplusplus
}
#endif

#endif /* VEKTPDF_INCLUDE_VEKTPDF_H */
