// Hosts the update manager as a program does: each argument is one call on
// the singleton, its result printed on a line of its own.
//   update_manager_host onestep prepared query execute confirm cancel
#include <iostream>
#include <string>

#include "LibTavixUpdateManager/TavixUpdateManager.h"

int main(int argc, char** argv) {
  auto& manager = TavixUpdateManager::Instance();
  for (int i = 1; i < argc; ++i) {
    const std::string call = argv[i];
    if (call == "onestep") {
      manager.OneStep();
      std::cout << "onestep done" << std::endl;
    } else if (call == "prepared") {
      std::cout << "prepared=" << manager.IsUpdatePrepared() << std::endl;
    } else if (call == "query") {
      std::cout << "query=" << manager.Query() << std::endl;
    } else if (call == "execute") {
      std::cout << "execute=" << manager.Execute() << std::endl;
    } else if (call == "cancel") {
      manager.CancelUpdate();
      std::cout << "cancel done" << std::endl;
    } else if (call == "confirm") {
      std::cout << "confirm=" << manager.ExecuteByTavixUpdateService() << std::endl;
    } else {
      std::cout << "unknown " << call << std::endl;
      return 2;
    }
  }
  TavixUpdateManager::Destory();
  return 0;
}
