// crypt.h - the stand-in's CryptoAPI subset for the SHA-1 digest, over OpenSSL's libcrypto. Platform-specific (posix).
#pragma once
#include "platform/posix/win32types.h"
