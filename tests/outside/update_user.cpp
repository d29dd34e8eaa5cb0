#include "LibTavixUpdateManager/TavixUpdate.h"
#include "LibTavixUpdateManager/TavixUpdateManager.h"

int main() {
  // Only named, never called: the manager would look for the update service.
  TavixUpdateManager& (*instance)() = &TavixUpdateManager::Instance;
  if (instance == nullptr) return 1;

  TU_UpdateInfo info = TU_UpdateInfoNew();
  if (info == nullptr) return 1;
  const int named = TU_UpdateInfoSetAppName(info, "outside");
  TU_UpdateInfoDestory(info);
  return named;
}
