// Application keys in log lines: all but the last four characters hidden.
#pragma once

#include <string>

#include "tavix_update_export.h"

namespace tavixupdate {

TAVIX_UPDATE_EXPORT std::string MaskedKey(const std::string& key);

}  // namespace tavixupdate
