// The update library's flat interface: plain functions over two opaque
// handles, the update info (the request a caller fills) and the context (a
// connection to the local update service). None throws.
#pragma once

#include "tavix_update_export.h"

extern "C" {

typedef void* TU_UpdateInfo;
typedef void* TU_Context;

TAVIX_UPDATE_EXPORT int TU_Initialize();
TAVIX_UPDATE_EXPORT int TU_UnInitialize();

// Connects to 127.0.0.1 on port 39172 (or the port TAVIX_UPDATE_PORT names),
// waiting up to 1 s; null when that fails.
TAVIX_UPDATE_EXPORT TU_Context TU_ContextNew(const char* appKey);
TAVIX_UPDATE_EXPORT TU_Context TU_ContextNewWithIpPort(const char* appKey, const char* host, int port);
TAVIX_UPDATE_EXPORT int TU_ContextDestroy(TU_Context context);

TAVIX_UPDATE_EXPORT TU_UpdateInfo TU_UpdateInfoNew();
TAVIX_UPDATE_EXPORT int TU_UpdateInfoDestory(TU_UpdateInfo info);
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetAppName(TU_UpdateInfo info, const char* text);
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetAppKey(TU_UpdateInfo info, const char* text);
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetVersion(TU_UpdateInfo info, const char* text);
// The value is kept as given, known to the message or not.
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetUpdateType(TU_UpdateInfo info, int type);
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetPlatform(TU_UpdateInfo info, const char* text);
TAVIX_UPDATE_EXPORT int TU_UpdateInfoSetInstallDirectory(TU_UpdateInfo info, const char* text);

// 1 when the service answered that an update exists (within 100 s), else 0.
// path and version are 260-byte buffers; each out-argument may be null.
TAVIX_UPDATE_EXPORT int TU_RequestUpdateInfo(TU_Context context, TU_UpdateInfo info, char* path, int* type,
                                             char* version);
TAVIX_UPDATE_EXPORT int TU_DoUpdate(TU_Context context);
TAVIX_UPDATE_EXPORT int TU_CancelUpdate(TU_Context context);

}  // extern "C"
