// rapi.h - our declarations of the Remote API operations the kit calls on the attached device. Portable.
//
// The desktop library "rapi.dll" exports these by name with the __stdcall convention, except
// CeProcessConfig, which is exported only as ordinal 25 and bound at run time (see RAPI_ORDINAL_PROCESSCONFIG).
#pragma once
#include "platform/rapidefs.h"
#include "platform/win32api.h"

struct IRAPIStream;

// The record of CeRapiInitEx. The caller sets cbSize; the library puts the event it will signal into
// heRapiInit and, once the event is signalled, the outcome of the connection into hrRapiInit.
struct RAPIINIT {
  DWORD cbSize;
  HANDLE heRapiInit;
  HRESULT hrRapiInit;
};

extern "C" {
HRESULT WINAPI CeRapiInit(void);
// Starts connecting and returns at once. The connection is made in the background, retried while no
// device answers, until a device answers (hrRapiInit then holds its status) or CeRapiUninit ends the
// attempt. CeRapiUninit must follow in every case; it also closes the event.
HRESULT WINAPI CeRapiInitEx(RAPIINIT* init);
HRESULT WINAPI CeRapiUninit(void);
HRESULT WINAPI CeRapiGetError(void);
DWORD WINAPI CeGetLastError(void);
DWORD WINAPI CeGetFileAttributes(LPCWSTR path);
HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                           DWORD attributes, HANDLE templatefile);
BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, void* overlapped);
BOOL WINAPI CeCloseHandle(HANDLE handle);
HRESULT WINAPI CeRapiInvoke(LPCWSTR dll, LPCWSTR function, DWORD inputsize, BYTE* input, DWORD* outputsize,
                            BYTE** output, IRAPIStream** stream, DWORD reserved);
}

// The provisioning entry point, export ordinal 25 of rapi.dll.
typedef HRESULT(WINAPI* CeProcessConfigProc)(LPCWSTR document, DWORD flags, LPWSTR* result);
constexpr int RAPI_ORDINAL_PROCESSCONFIG = 25;
