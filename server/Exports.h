// The functions Corvel.DLL exports, by name with ordinals (resources/Corvel.def):
// 1 DllCanUnloadNow, 2 DllGetClassObject, 3 DllRegisterServer, 4 DllUnregisterServer.
#pragma once

#include "platform/Win32.h"

extern "C" {
CORVEL_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
CORVEL_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// Windows build only: the native module has no resources to register from.
CORVEL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
CORVEL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
}
