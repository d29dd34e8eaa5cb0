// The update library's face to its host program: a process-wide singleton
// that brings the update conversation with the local update service forward,
// remembers the downloaded installer between runs and starts it.
//
//   TavixUpdateManager::Instance().OneStep();
//   if (TavixUpdateManager::Instance().IsUpdatePrepared()) ... Execute();
#pragma once

#include <atomic>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <string>

#include "tavix_update_export.h"

namespace tavixupdate::server::app {
class RequestMessage;
}
class UpdateClient;

class TAVIX_UPDATE_EXPORT TavixUpdateManager {
 public:
  enum TavixUpdateStatus : std::int32_t {
    QUERY_UPDATE_REQUIREMENT_STATUS = 0,
    DELETE_UPDATE_PACKAGE_STATUS = 1,
    QUERY_DOWNLOAD_PROGRESS_STATUS = 2,
    COMPLETE_DOWNLOAD_STATUS = 3,
    UNKNOWN_STATUS = 4,
  };

  // Creates the singleton and connects to the service (up to 1 s) on the
  // first call.
  static TavixUpdateManager& Instance();
  static void Destory();

  // Runs the state machine from the state reached; may block up to about
  // 100 s per request to the service.
  void OneStep();
  // True when the service answers that an update exists; no state change.
  bool IsUpdatePrepared();
  // True when a downloaded installer exists and its version differs from the
  // installed one.
  bool Query();
  // Starts the downloaded installer, signed by the configured publisher, with
  // "/S" and ends the process. Returns false, and the process goes on, when
  // there is none, it is not signed so, or it does not start.
  bool Execute();
  // Asks the service to carry out the update; true when it confirmed.
  bool ExecuteByTavixUpdateService();
  // Wakes a request that waits for the service, and every later request or
  // confirmation returns at once without the service (no update): for a host
  // that is ending. Any thread.
  void CancelUpdate();

 private:
  TavixUpdateManager();
  TavixUpdateManager(const TavixUpdateManager&);
  ~TavixUpdateManager();

  void Init();
  void Uninit();
  std::string GetSubKeyWin64() const;
  std::string GetSubKeyWin32() const;
  std::string GetAppKey() const;
  std::string GetAppKeyFromReg() const;
  std::string GetAppKeyFromConfig() const;
  std::string GetVersion() const;
  std::string GetPublisher() const;
  std::string GetUpdatePath() const;
  std::string GetUpdatePackageVersion() const;
  std::wstring GetUpdateWPath() const;
  TavixUpdateStatus GetCurrentStatus() const;
  bool ExistUpdatePackage() const;
  void SetCurrentStatus(TavixUpdateStatus status);
  void SaveUpdatePathInfo(const std::string& path) const;
  void RemoveUpdatePathInfo() const;
  void DeleteUpdatePackageFolder() const;
  bool DoUpdateSliently(const std::string& installer);

  TavixUpdateStatus m_status;
  tavixupdate::server::app::RequestMessage* m_updateInfo;
  UpdateClient* m_context;
  boost::mutex m_mutex;

  static std::atomic<TavixUpdateManager*> m_pInstance;
  static boost::mutex m_createMutex;
};
