// Small builders of qpdf objects shared by the file editor and the writing device: boxes,
// content streams with their graphics-state resources, and drawn annotations.
#ifndef VEKTPDF_PDF_OBJECTS_H
#define VEKTPDF_PDF_OBJECTS_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>

#include "vektpdf/annot_shape.h"

namespace vektpdf {

// Annotation flags of the PDF format.
constexpr long long kAnnotPrint = 4;
constexpr long long kAnnotReadOnly = 64;
constexpr long long kAnnotLocked = 128;
constexpr long long kAnnotLockedContents = 512;

// [llx lly urx ury] as an array of reals.
QPDFObjectHandle boxArray(const double box[4]);

// A dictionary of graphics states, one per blend mode, named as the content writer names
// them.
QPDFObjectHandle extGStates(const std::set<std::string>& blendModes);

// Adds the graphics states for blendModes to a resource dictionary.
void addExtGStates(QPDFObjectHandle resources, const std::set<std::string>& blendModes);

// A form XObject (indirect) holding content over bbox, with its resources.
QPDFObjectHandle newForm(QPDF& qpdf, const std::string& content, const double bbox[4],
                         const std::set<std::string>& blendModes);

// Draws shape (unshifted) into a new appearance form; bbox receives the rectangle that
// holds both the shape's /Rect and what was drawn. NULL handle when nothing was drawn.
// Throws nothing; returns false with the error text set on a drawing failure.
bool appearanceForShape(QPDF& qpdf, const AnnotShape& shape, QPDFObjectHandle* form,
                        double bbox[4]);

// Appends annot (made indirect) to the page's /Annots.
void appendAnnotation(QPDF& qpdf, QPDFObjectHandle page, QPDFObjectHandle annot);

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_OBJECTS_H
