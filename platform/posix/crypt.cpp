// crypt.cpp - the stand-in's CryptoAPI digest subset: providers and hash objects in the handle table,
// the digests computed by OpenSSL's EVP interface. Platform-specific (posix).
#include "platform/posix/crypt.h"
#include "platform/posix/handles.h"
#include "platform/posix/kernel.h"

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <openssl/evp.h>

namespace {

// OpenSSL's digest calls, looked up in its library (KIT_LIBCRYPTO, named by the build) when a provider is
// first acquired, not linked: a program that never hashes, such as every devcfg run but a certificate add,
// then never loads the library, whose load and relocation took a small devcfg run from 5.4 to 7.5 ms.
struct Evp {
  decltype(&::EVP_sha1) sha1 = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_MD_get_size) mdsize = nullptr;
  decltype(&::EVP_MD_CTX_new) newcontext = nullptr;
  decltype(&::EVP_MD_CTX_free) freecontext = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) finish = nullptr;
  bool loaded = false;
};

template <class F>
bool bind(void* library, const char* name, F& function) {
  void* address = ::dlsym(library, name);
  std::memcpy(&function, &address, sizeof function);
  return function != nullptr;
}

// The calls, or a table whose `loaded` is false when the library or one of them is missing.
const Evp& evp() {
  static const Evp table = [] {
    Evp t;
    void* library = ::dlopen(KIT_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return t;
    t.loaded = bind(library, "EVP_sha1", t.sha1) && bind(library, "EVP_md5", t.md5) &&
               bind(library, "EVP_MD_get_size", t.mdsize) && bind(library, "EVP_MD_CTX_new", t.newcontext) &&
               bind(library, "EVP_MD_CTX_free", t.freecontext) && bind(library, "EVP_DigestInit_ex", t.init) &&
               bind(library, "EVP_DigestUpdate", t.update) && bind(library, "EVP_DigestFinal_ex", t.finish);
    return t;
  }();
  return table;
}

struct Provider : standin::KernelObject {};

// A hash object: open for data until its value is first read, then finished with the value kept.
struct Hash : standin::KernelObject {
  ALG_ID algorithm = 0;
  EVP_MD_CTX* context = nullptr;
  DWORD digestsize = 0;
  bool finished = false;
  unsigned char value[EVP_MAX_MD_SIZE] = {};
  unsigned int size = 0;
  ~Hash() override {
    if (context != nullptr) evp().freecontext(context);
  }
};

HANDLE tohandle(ULONG_PTR value) { return reinterpret_cast<HANDLE>(value); }
ULONG_PTR tovalue(HANDLE handle) { return reinterpret_cast<ULONG_PTR>(handle); }

BOOL failwith(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return FALSE;
}

std::shared_ptr<Hash> findhash(HCRYPTHASH hash) { return standin::findobject<Hash>(tohandle(hash)); }

// Hands out a value of `size` bytes the CryptoAPI way: no buffer asks for the size, a small one gets
// ERROR_MORE_DATA with the size needed.
BOOL putvalue(const void* value, DWORD size, BYTE* data, DWORD* length) {
  if (length == nullptr) return failwith(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  if (data == nullptr) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return failwith(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  std::memcpy(data, value, size);
  *length = size;
  return TRUE;
}

} // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR, DWORD type, DWORD flags) {
  if (provider == nullptr) return failwith(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  if (type != PROV_RSA_FULL) return failwith(NTE_PROV_TYPE_NOT_DEF);
  // Key containers are not kept: only the verify-context use that hashing needs is offered.
  if (container != nullptr || (flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT) return failwith(NTE_BAD_KEYSET);
  if ((flags & ~CRYPT_VERIFYCONTEXT) != 0) return failwith(NTE_BAD_FLAGS);
  if (!evp().loaded) return failwith(NTE_PROVIDER_DLL_FAIL);
  *provider = tovalue(standin::addhandle(std::make_shared<Provider>()));
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (!standin::findobject<Provider>(tohandle(provider))) return failwith(NTE_BAD_UID);
  if (flags != 0) return failwith(NTE_BAD_FLAGS);
  standin::removehandle(tohandle(provider));
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (!standin::findobject<Provider>(tohandle(provider))) return failwith(NTE_BAD_UID);
  if (hash == nullptr) return failwith(static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  if (key != 0) return failwith(NTE_BAD_KEY);
  if (flags != 0) return failwith(NTE_BAD_FLAGS);
  // A provider exists, so the calls were found.
  const Evp& e = evp();
  const EVP_MD* method = algorithm == CALG_SHA1 ? e.sha1() : algorithm == CALG_MD5 ? e.md5() : nullptr;
  if (method == nullptr) return failwith(NTE_BAD_ALGID);
  auto object = std::make_shared<Hash>();
  object->algorithm = algorithm;
  object->digestsize = static_cast<DWORD>(e.mdsize(method));
  object->context = e.newcontext();
  if (object->context == nullptr || e.init(object->context, method, nullptr) != 1)
    return failwith(static_cast<HRESULT>(ERROR_NOT_ENOUGH_MEMORY));
  *hash = tovalue(standin::addhandle(object));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto object = findhash(hash);
  if (!object) return failwith(NTE_BAD_HASH);
  if (flags != 0) return failwith(NTE_BAD_FLAGS);
  // Once the value has been read the hash is finished and takes no more data.
  if (object->finished) return failwith(NTE_BAD_HASH_STATE);
  if (length != 0 && evp().update(object->context, data, length) != 1) return failwith(NTE_BAD_HASH);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  auto object = findhash(hash);
  if (!object) return failwith(NTE_BAD_HASH);
  if (flags != 0) return failwith(NTE_BAD_FLAGS);
  DWORD size = object->digestsize;
  switch (param) {
    case HP_ALGID:
      return putvalue(&object->algorithm, sizeof(DWORD), data, length);
    case HP_HASHSIZE:
      return putvalue(&size, sizeof(DWORD), data, length);
    case HP_HASHVAL:
      if (data != nullptr && !object->finished && length != nullptr && *length >= size) {
        if (evp().finish(object->context, object->value, &object->size) != 1) return failwith(NTE_BAD_HASH);
        object->finished = true;
      }
      return putvalue(object->value, size, data, length);
    default:
      return failwith(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  if (!findhash(hash) || !standin::removehandle(tohandle(hash))) return failwith(NTE_BAD_HASH);
  return TRUE;
}
