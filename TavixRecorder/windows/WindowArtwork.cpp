#include "windows/WindowArtwork.h"

#include <QtGlobal>

// Outside any namespace: the macro declares the bundle's own functions.
static void InitArtworkBundle() { Q_INIT_RESOURCE(artwork); }

void LoadWindowArtwork() {
  static const bool loaded = (InitArtworkBundle(), true);
  (void)loaded;
}
