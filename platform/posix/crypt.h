// crypt.h - the stand-in's CryptoAPI subset for the SHA-1 digest, over OpenSSL's libcrypto. Platform-specific (posix).
//
// One provider type (PROV_RSA_FULL) with verify-context use only, and the hash algorithms CALG_SHA1 and
// CALG_MD5.
#pragma once
#include "platform/posix/win32types.h"

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providername, DWORD type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
