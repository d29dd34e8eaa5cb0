// The windows' pictures live in a resource bundle of the static recorder
// library; a window calls this before it names one of them.
#pragma once

void LoadWindowArtwork();
