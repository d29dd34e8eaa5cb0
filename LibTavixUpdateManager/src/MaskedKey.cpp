/*
 * Masks a key for logs: "abcdef" becomes "**cdef"; four or fewer characters become all stars.
 */
#include "LibTavixUpdateManager/src/MaskedKey.h"

namespace tavixupdate {

std::string MaskedKey(const std::string& key) {
  if (key.size() <= 4) return std::string(key.size(), '*');
  return std::string(key.size() - 4, '*') + key.substr(key.size() - 4);
}

}  // namespace tavixupdate
