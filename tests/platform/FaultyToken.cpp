// A PKCS#11 module for tests that passes every call on to the real module named by
// QM_FAULTY_REAL (SoftHSM2) and injects the faults a real card shows: QM_FAULTY_LOCKED makes the
// token report its user PIN locked, QM_FAULTY_SIGN and QM_FAULTY_DECRYPT make C_Sign and
// C_Decrypt answer with that return value (0x32 CKR_DEVICE_REMOVED: the card was pulled).

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstdlib>

namespace {

CK_FUNCTION_LIST g_real;
CK_FUNCTION_LIST g_faulty;

CK_RV injected(const char* variable)
{
    const char* value = std::getenv(variable);
    return value ? CK_RV(std::strtoul(value, nullptr, 0)) : CKR_OK;
}

CK_RV faultyTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info)
{
    const CK_RV rv = g_real.C_GetTokenInfo(slot, info);
    if (rv == CKR_OK && std::getenv("QM_FAULTY_LOCKED"))
        info->flags |= CKF_USER_PIN_LOCKED;
    return rv;
}

CK_RV faultySign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG size, CK_BYTE* signature, CK_ULONG* signatureSize)
{
    const CK_RV rv = injected("QM_FAULTY_SIGN");
    return rv != CKR_OK ? rv : g_real.C_Sign(session, data, size, signature, signatureSize);
}

CK_RV faultyDecrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG size, CK_BYTE* out, CK_ULONG* outSize)
{
    const CK_RV rv = injected("QM_FAULTY_DECRYPT");
    return rv != CKR_OK ? rv : g_real.C_Decrypt(session, data, size, out, outSize);
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list)
{
    if (!g_faulty.C_GetFunctionList) {
        const char* path = std::getenv("QM_FAULTY_REAL");
        void* real = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = real ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(real, "C_GetFunctionList")) : nullptr;
        CK_FUNCTION_LIST* functions = nullptr;
        if (!get || get(&functions) != CKR_OK || !functions)
            return CKR_GENERAL_ERROR;
        g_real = *functions;
        g_faulty = g_real;
        g_faulty.C_GetFunctionList = C_GetFunctionList;
        g_faulty.C_GetTokenInfo = faultyTokenInfo;
        g_faulty.C_Sign = faultySign;
        g_faulty.C_Decrypt = faultyDecrypt;
    }
    *list = &g_faulty;
    return CKR_OK;
}
