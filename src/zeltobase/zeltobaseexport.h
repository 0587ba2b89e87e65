// The base library builds with hidden visibility: only what carries ZELTOBASE_EXPORT
// (its classes, functions and globals the programs use) is seen outside libzeltobase.
#ifndef ZELTOBASE_ZELTOBASEEXPORT_H
#define ZELTOBASE_ZELTOBASEEXPORT_H

#define ZELTOBASE_EXPORT __attribute__((visibility("default")))

#endif  // ZELTOBASE_ZELTOBASEEXPORT_H
