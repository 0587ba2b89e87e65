// A vekt device that writes HPGL: it stays silent while the reader draws a drawing and,
// between start_asset and end_asset, turns the paths it is given into HP-GL/2 with
// polyline-encoded coordinates (closed and filled shapes as polygons, open ones as pen
// moves, each in its own line width), so that annotations can be inserted into a drawing.
#ifndef QUORVELD_IMAGING_HPGLASSETDEVICE_H
#define QUORVELD_IMAGING_HPGLASSETDEVICE_H

#include <cstdint>

#include "vekt.h"

// Type name the device answers through vekt_device_rtti.
#define VEKT_HPGL_ASSET_DEVICE_NAME "vekt_hpgl_asset_device"

// Creates a device writing to out, with drawing disabled (pen -1), an identity asset
// matrix, raster operation 252 with both transparency flags set and colour black. The
// device owns out from here on and closes it when vekt_device_destroy releases the
// device. Returns NULL when memory is short; out is then left untouched. One thread at a
// time.
vekt_device* vekt_new_hpgl_asset_device(vekt_ostream* out);

// Stores the upper limit of fraction bits in encoded coordinates, clamped to 0..26
// (0 writes whole numbers whatever the asset matrix). No effect on another device.
void vekt_hpgl_asset_device_set_max_fract_bits(vekt_device* dev, int limit);

// Tells the device how many device-space points one point of the plot takes (the page's
// scale, 1 until set), so that line widths are written in millimetres of the plot and
// coordinates keep their precision in the plot's own size. Not finite or not above 0:
// ignored. No effect on another device.
void vekt_hpgl_asset_device_set_page_scale(vekt_device* dev, double pointsPerPlotPoint);

// Tells the device the drawing's width unit (0 millimetres, 1 percent of the P1-P2
// diagonal) and the widths of its pens 0 to count - 1 in that unit, as the reader knows
// them at this point of the drawing (vekt_reader_get_pen_widths): an asset that drew lines
// puts them all back when it ends. Until told, it puts back the pen's width in
// millimetres. No effect on another device.
void vekt_hpgl_asset_device_set_drawing_widths(vekt_device* dev, int unit,
                                               const double* widths, int count);

// Begins an asset: drawing is enabled with pen, and later paths (device space, points)
// are written in the coordinates that the inverse of matrix gives them, with as many
// fraction bits as keep every written point within 0.1 mm of the plot, and up to the
// limit more where the units are finer than a device-space point. Writes "IW".
// Returns 0, or -1 with the error text set when the matrix is singular or not finite
// (drawing stays disabled), the write failed, or dev is another device.
int vekt_hpgl_asset_device_start_asset(vekt_device* dev, int pen, const double matrix[6]);

// Ends an asset: writes the pen's recorded colour (and, when the asset drew lines, the
// drawing's width unit and pen widths as told, else the pen's recorded width in
// millimetres, which stay the width unit, and its line type again) and the recorded
// transparency and raster operation, then disables drawing.
// 0, or -1 with the error text set (the pen stays enabled) when writing failed or dev is
// another device.
int vekt_hpgl_asset_device_end_asset(vekt_device* dev);

// Writes value as one HP-GL/2 polyline-encoded number in its 8-bit (base-64) form to the
// device's output. Values must lie within +-2^62. 0, or -1 when writing failed.
int writePENumber(vekt_device* dev, int64_t value);

#endif  // QUORVELD_IMAGING_HPGLASSETDEVICE_H
