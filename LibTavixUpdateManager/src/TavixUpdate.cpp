/*
 * Implements the flat C interface over protobuf RequestMessage objects and UpdateClient
 * connections, both handed out as void pointers. Creators return null on failure; setters and
 * destroyers return 0 on success and -1 for a null handle. A caller fills a request with the
 * setters, then TU_RequestUpdateInfo serializes it and passes it to the client with the caller's
 * out-pointers, returning the client's result unchanged.
 */
#include "LibTavixUpdateManager/TavixUpdate.h"

#include <cstdlib>
#include <string>

#include "LibTavixUpdateManager/src/MaskedKey.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "ServerClient.pb.h"
#include "platform/log/logging.h"

namespace {

using tavixupdate::server::app::RequestMessage;

constexpr char kDefaultHost[] = "127.0.0.1";
constexpr int kDefaultPort = 39172;

int ServicePort() {
  const char* text = std::getenv("TAVIX_UPDATE_PORT");
  if (!text || !*text) return kDefaultPort;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // The whole variable must be a decimal number from 1 to 65535: "8080" gives 8080, while "80x",
  // "0" or "70000" give kDefaultPort.
  return (*end == '\0' && port > 0 && port <= 0xFFFF) ? static_cast<int>(port) : kDefaultPort;
}

RequestMessage* Info(TU_UpdateInfo info) { return static_cast<RequestMessage*>(info); }
UpdateClient* Client(TU_Context context) { return static_cast<UpdateClient*>(context); }

// Null appKey or host become empty strings; a client that fails to connect is deleted, and a
// thrown exception is logged, both giving null.
UpdateClient* NewConnectedClient(const char* appKey, const char* host, int port) {
  try {
    auto* client = new UpdateClient();
    if (client->Connect(appKey ? appKey : "", host ? host : "", port)) return client;
    delete client;
  } catch (const std::exception& error) {
    TLOG(3) << "UpdateClient" << " >> " << error.what();
  }
  return nullptr;
}

}  // namespace

extern "C" {

int TU_Initialize() {
  // Nothing is set up: the call only logs and always returns 0, and TU_UnInitialize does nothing.
  TLOG(1) << "TU_Initialize" << " >> " << "Update Client Init Succeed.";
  return 0;
}

int TU_UnInitialize() { return 0; }

TU_Context TU_ContextNew(const char* appKey) {
  UpdateClient* client = NewConnectedClient(appKey, kDefaultHost, ServicePort());
  if (!client) TLOG(3) << "TU_ContextNew" << " >> " << "Init UpdateClient Failed.";
  return client;
}

TU_Context TU_ContextNewWithIpPort(const char* appKey, const char* host, int port) {
  // Unlike TU_ContextNew, a failure here is not logged.
  return NewConnectedClient(appKey, host, port);
}

int TU_ContextDestroy(TU_Context context) {
  if (!context) return -1;
  delete Client(context);
  return 0;
}

// nothrow: an allocation failure returns null, which every setter then rejects with -1.
TU_UpdateInfo TU_UpdateInfoNew() { return new (std::nothrow) RequestMessage(); }

int TU_UpdateInfoDestory(TU_UpdateInfo info) {
  if (!info) return -1;
  delete Info(info);
  return 0;
}

int TU_UpdateInfoSetAppName(TU_UpdateInfo info, const char* text) {
  if (!info || !text) return -1;
  Info(info)->set_appname(text);
  TLOG(1) << "TU_UpdateInfoSetAppName" << " >> " << "Update Client Name: " << text << ".";
  return 0;
}

int TU_UpdateInfoSetAppKey(TU_UpdateInfo info, const char* text) {
  if (!info || !text) return -1;
  Info(info)->set_appkey(text);
  TLOG(1) << "TU_UpdateInfoSetAppKey" << " >> " << "Update Client Appkey: " << tavixupdate::MaskedKey(text)
          << ".";
  return 0;
}

int TU_UpdateInfoSetVersion(TU_UpdateInfo info, const char* text) {
  if (!info || !text) return -1;
  Info(info)->set_version(text);
  TLOG(1) << "TU_UpdateInfoSetVersion" << " >> " << "Update Client Version: " << text << ".";
  return 0;
}

int TU_UpdateInfoSetUpdateType(TU_UpdateInfo info, int type) {
  if (!info) return -1;
  RequestMessage* request = Info(info);
  const auto* reflection = request->GetReflection();
  const auto* field = request->GetDescriptor()->FindFieldByName("updateType");
  // A value outside the enum goes to the unknown fields (and out on the wire
  // as field 6); clear both so that only the new value is sent.
  request->clear_updatetype();
  auto* unknown = reflection->MutableUnknownFields(request);
  unknown->DeleteByNumber(field->number());
  reflection->SetEnumValue(request, field, type);
  return 0;
}

int TU_UpdateInfoSetPlatform(TU_UpdateInfo info, const char* text) {
  if (!info || !text) return -1;
  Info(info)->set_platform(text);
  return 0;
}

int TU_UpdateInfoSetInstallDirectory(TU_UpdateInfo info, const char* text) {
  if (!info || !text) return -1;
  Info(info)->set_installdir(text);
  TLOG(1) << "TU_UpdateInfoSetInstallDirectory" << " >> " << "Update Client Directory: " << text << ".";
  return 0;
}

int TU_RequestUpdateInfo(TU_Context context, TU_UpdateInfo info, char* path, int* type, char* version) {
  if (!context || !info) {
    TLOG(1) << "TU_RequestUpdateInfo Failed";
    // A missing handle returns 0, the same value as no update.
    return 0;
  }
  std::string data;
  // Partial: the manager's request has no appName.
  Info(info)->SerializePartialToString(&data);
  TLOG(1) << "pUpdateClient->RequestUpdataInfo(data.c_str(), data.length(), &updateInfo) begin";
  UpdatePackageInfo updateInfo;
  // Each out-pointer may be null; the client receives them as the caller passed them.
  updateInfo.path = path;
  updateInfo.type = type;
  updateInfo.version = version;
  const int result = Client(context)->RequestUpdataInfo(data.c_str(), data.length(), &updateInfo);
  TLOG(1) << "pUpdateClient->RequestUpdataInfo(data.c_str(), data.length(), &updateInfo)  = " << result;
  return result;
}

int TU_DoUpdate(TU_Context context) {
  if (!context) return -1;
  // The client's result is returned unchanged; ExecuteByTavixUpdateService treats any nonzero
  // value as confirmation.
  return Client(context)->DoUpdate();
}

int TU_CancelUpdate(TU_Context context) {
  // Unlike the other calls, a null context returns 0 rather than -1.
  if (!context) {
    TLOG(1) << "context is nullptr TU_CancelUpdate failed!";
    return 0;
  }
  return Client(context)->CancelUpdate();
}

}  // extern "C"
