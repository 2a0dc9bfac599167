// Token identities through the PKCS#11 modules registered with p11-kit.

#include "Tokens_p.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#define P11_KIT_FUTURE_UNSTABLE_API 1
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <vector>

namespace TokenModules {

// The loaded modules of one call; finalised and released with the last owner.
struct ModuleSet {
    CK_FUNCTION_LIST** modules = nullptr;
    QStringList problems;  // modules that couldn't be loaded or started

    ModuleSet() = default;
    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;
    ~ModuleSet()
    {
        if (modules)
            p11_kit_modules_finalize_and_release(modules);
    }
};

} // namespace TokenModules

using TokenModules::ModuleSet;

namespace {

const char kTokenSource[] = "Smart card or token";

QMutex& loadLock()
{
    static QMutex lock;
    return lock;
}

// p11-kit keeps the given pointers, so every text handed to it lives until the process ends.
const char* keptText(const QString& text)
{
    static std::list<QByteArray> kept;
    const QByteArray bytes = QFile::encodeName(text);
    for (const QByteArray& one : kept) {
        if (one == bytes)
            return one.constData();
    }
    kept.push_back(bytes);
    return kept.back().constData();
}

// Test mode: points p11-kit at the test's own configuration. False when there is none.
bool useTestConfiguration()
{
    const QString folder = qEnvironmentVariable("QUILLMAR_TEST_PKCS11_CONFIG");
    if (folder.isEmpty())
        return false;
    const QDir dir(folder);
    const char* none = keptText(dir.filePath(QStringLiteral("none")));
    p11_kit_override_system_files(keptText(dir.filePath(QStringLiteral("pkcs11.conf"))), none,
                                  keptText(dir.filePath(QStringLiteral("modules"))), none, none);
    return true;
}

QString moduleName(CK_FUNCTION_LIST* module)
{
    char* name = p11_kit_module_get_name(module);
    const QString text = name ? QString::fromUtf8(name) : QString();
    std::free(name);
    return text;
}

thread_local QStringList* t_failures = nullptr;

void onModuleFailure(void* data)
{
    auto* module = static_cast<CK_FUNCTION_LIST*>(data);
    if (t_failures) {
        const char* message = p11_kit_message();
        const QString name = moduleName(module);
        *t_failures << QStringLiteral("The smart card or token module \"%1\" couldn't be started (%2).")
                           .arg(name, message ? QString::fromUtf8(message) : QStringLiteral("no reason given"));
    }
    p11_kit_module_release(module);
}

std::shared_ptr<ModuleSet> loadModules()
{
    auto set = std::make_shared<ModuleSet>();
    const QMutexLocker locker(&loadLock());
    if (Platform::testMode() && !useTestConfiguration())
        return set;
    p11_kit_be_quiet();
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, 0);
    // A module that fails to load is left out of the list; p11-kit keeps only the last message.
    if (const char* message = p11_kit_message())
        set->problems << QStringLiteral("A smart card or token module couldn't be loaded (%1).").arg(QString::fromUtf8(message));
    if (!modules)
        return set;
    t_failures = &set->problems;
    const CK_RV rv = p11_kit_modules_initialize(modules, onModuleFailure);
    t_failures = nullptr;
    if (rv != CKR_OK) {
        p11_kit_modules_finalize_and_release(modules);
        set->problems << QStringLiteral("The smart card and token modules couldn't be started (%1).")
                             .arg(QString::fromUtf8(p11_kit_strerror(rv)));
        return set;
    }
    set->modules = modules;
    return set;
}

QString spaced(const unsigned char* text, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), qsizetype(p11_kit_space_strlen(text, size)));
}

// The sentence for a token's answer.
QString tokenProblem(CK_RV rv, const QString& label)
{
    switch (rv) {
    case CKR_PIN_INCORRECT:
        return QStringLiteral("The PIN for \"%1\" is wrong.").arg(label);
    case CKR_PIN_LEN_RANGE:
        return QStringLiteral("The PIN for \"%1\" is wrong: it doesn't have the length the token takes.").arg(label);
    case CKR_PIN_LOCKED:
        return QStringLiteral("\"%1\" is locked after too many wrong PINs. Unlock it with the token's own tools.").arg(label);
    case CKR_PIN_EXPIRED:
        return QStringLiteral("The PIN for \"%1\" has expired. Change it with the token's own tools.").arg(label);
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
        return QStringLiteral("The smart card or token \"%1\" was removed.").arg(label);
    case CKR_FUNCTION_CANCELED:
        return QStringLiteral("The PIN entry for \"%1\" was canceled.").arg(label);
    default:
        return QStringLiteral("The smart card or token \"%1\" refused: %2").arg(label, QString::fromUtf8(p11_kit_strerror(rv)));
    }
}

QByteArray tokenAttribute(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (module->C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION
        || query.ulValueLen > 1 << 20)
        return QByteArray();
    QByteArray value(qsizetype(query.ulValueLen), Qt::Uninitialized);
    query.pValue = value.data();
    if (module->C_GetAttributeValue(session, object, &query, 1) != CKR_OK)
        return QByteArray();
    value.truncate(qsizetype(query.ulValueLen));
    return value;
}

std::vector<CK_OBJECT_HANDLE> findObjects(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> templ)
{
    std::vector<CK_OBJECT_HANDLE> found;
    if (module->C_FindObjectsInit(session, templ.data(), templ.size()) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG count = 0;
    while (module->C_FindObjects(session, batch, 32, &count) == CKR_OK && count > 0 && found.size() < 4096)
        found.insert(found.end(), batch, batch + count);
    module->C_FindObjectsFinal(session);
    return found;
}

// The keys of one class with the object id `keyId`, or of any id when it is empty.
std::vector<CK_OBJECT_HANDLE> keyObjects(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_OBJECT_CLASS keyClass,
                                         QByteArray keyId)
{
    std::vector<CK_ATTRIBUTE> templ{{CKA_CLASS, &keyClass, sizeof keyClass}};
    if (!keyId.isEmpty())
        templ.push_back({CKA_ID, keyId.data(), CK_ULONG(keyId.size())});
    return findObjects(module, session, std::move(templ));
}

std::vector<CK_OBJECT_HANDLE> privateKeys(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, const QByteArray& keyId)
{
    return keyObjects(module, session, CKO_PRIVATE_KEY, keyId);
}

// Whether a token keeps the private key of a certificate.
enum class KeyState {
    Seen,      // its key, or the key's public half, is there
    Hidden,    // the token hides its keys until the PIN is given and shows no public halves
    None,      // somebody else's certificate
};

// One certificate object of a token.
struct TokenCertificate {
    CK_FUNCTION_LIST* module = nullptr;
    CK_SLOT_ID slot = 0;
    QByteArray der;
    QByteArray keyId;
    QString label;       // the token's label
    QByteArray token;    // what tells the token apart: its module, label and serial number
    QString source;
    bool needsPin = false;
    KeyState key = KeyState::None;
    bool anchor = false; // a trust anchor: the module holds the system's trust policy, or the
                         // token marks the certificate trusted
};

// What the private keys of tokens that hide them showed once the PIN was given, by token and
// object id, for this run of the program: a certificate whose key was seen is the user's own,
// one whose key was missing somebody else's.
class KeysAfterLogin
{
public:
    static KeysAfterLogin& instance()
    {
        static KeysAfterLogin keys;
        return keys;
    }
    void note(const QByteArray& token, const QByteArray& keyId, bool present)
    {
        const QMutexLocker locker(&m_lock);
        m_seen[token][keyId] = present;
    }
    // Seen or None when the PIN was given once, Hidden otherwise.
    KeyState state(const QByteArray& token, const QByteArray& keyId) const
    {
        const QMutexLocker locker(&m_lock);
        const auto keys = m_seen.constFind(token);
        if (keys == m_seen.cend() || !keys->contains(keyId))
            return KeyState::Hidden;
        return keys->value(keyId) ? KeyState::Seen : KeyState::None;
    }

private:
    mutable QMutex m_lock;
    QHash<QByteArray, QHash<QByteArray, bool>> m_seen;
};

// Whether the token keeps the private key of the certificate whose object id is `keyId`. A token
// that shows keys before the PIN is given (its private keys, or their public halves as a rule
// when it hides the private ones) shows them all, so a certificate without a key of its id there
// is somebody else's. A token that shows no key at all tells nothing until the PIN is given: only
// a key seen then makes the certificate the user's own.
KeyState keyBeside(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, const QByteArray& token, const QByteArray& keyId,
                   bool loginRequired, int* keysShown)
{
    if (keyId.isEmpty())
        return KeyState::None;
    if (!privateKeys(module, session, keyId).empty())
        return KeyState::Seen;
    if (!loginRequired)
        return KeyState::None;
    if (!keyObjects(module, session, CKO_PUBLIC_KEY, keyId).empty())
        return KeyState::Seen;
    if (*keysShown < 0)
        *keysShown = keyObjects(module, session, CKO_PUBLIC_KEY, QByteArray()).empty()
                             && privateKeys(module, session, QByteArray()).empty()
                         ? 0
                         : 1;
    return *keysShown == 0 ? KeysAfterLogin::instance().state(token, keyId) : KeyState::None;
}

// Calls `visit` for each certificate object of every token, in module, slot and object order,
// until it returns true.
void walkCertificates(const ModuleSet& set, const std::function<bool(const TokenCertificate&)>& visit)
{
    for (CK_FUNCTION_LIST** m = set.modules; m && *m; ++m) {
        CK_FUNCTION_LIST* module = *m;
        const bool keyring = moduleName(module) == QLatin1String("gnome-keyring");
        const bool trustModule = p11_kit_module_get_flags(module) & P11_KIT_MODULE_TRUSTED;
        CK_ULONG slotCount = 0;
        if (module->C_GetSlotList(CK_TRUE, nullptr, &slotCount) != CKR_OK || slotCount == 0)
            continue;
        std::vector<CK_SLOT_ID> slotIds(slotCount);
        if (module->C_GetSlotList(CK_TRUE, slotIds.data(), &slotCount) != CKR_OK)
            continue;
        slotIds.resize(slotCount);
        for (const CK_SLOT_ID slot : slotIds) {
            CK_TOKEN_INFO info{};
            if (module->C_GetTokenInfo(slot, &info) != CKR_OK)
                continue;
            CK_SESSION_HANDLE session = 0;
            if (module->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
                continue;
            TokenCertificate found;
            found.module = module;
            found.slot = slot;
            found.label = spaced(info.label, sizeof info.label);
            found.token = moduleName(module).toUtf8() + '\n' + found.label.toUtf8() + '\n'
                          + QByteArray(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
            found.source = keyring && !found.label.isEmpty() ? found.label : QString::fromLatin1(kTokenSource);
            const bool loginRequired = info.flags & CKF_LOGIN_REQUIRED;
            found.needsPin = loginRequired && !(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
            CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE x509 = CKC_X_509;
            bool done = false;
            int keysShown = -1;  // not asked yet
            for (const CK_OBJECT_HANDLE object : findObjects(module, session, {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                                                                {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}})) {
                found.der = tokenAttribute(module, session, object, CKA_VALUE);
                if (found.der.isEmpty())
                    continue;
                found.keyId = tokenAttribute(module, session, object, CKA_ID);
                found.key = keyBeside(module, session, found.token, found.keyId, loginRequired, &keysShown);
                const QByteArray trusted = tokenAttribute(module, session, object, CKA_TRUSTED);
                found.anchor = trustModule || (trusted.size() == qsizetype(sizeof(CK_BBOOL)) && trusted[0]);
                if (visit(found)) {
                    done = true;
                    break;
                }
            }
            module->C_CloseSession(session);
            if (done)
                return;
        }
    }
}

// Calls `visit` for each certificate whose private key is beside it, or may be behind the PIN (an
// identity), until it returns true.
void walkTokens(const ModuleSet& set, const std::function<bool(const TokenCertificate&)>& visit)
{
    walkCertificates(set, [&visit](const TokenCertificate& found) { return found.key != KeyState::None && visit(found); });
}

bool signingCertificate(const CertificateInfo& info)
{
    return info.ok && info.allowsSigning();
}

// The identity whose certificate's SHA-1 is `sha1`.
bool findIdentity(const ModuleSet& set, const QString& sha1, TokenCertificate* out)
{
    bool found = false;
    walkTokens(set, [&](const TokenCertificate& candidate) {
        if (sha1Hex(candidate.der).compare(sha1, Qt::CaseInsensitive) != 0 || !signingCertificate(parseCertificate(candidate.der)))
            return false;
        *out = candidate;
        found = true;
        return true;
    });
    return found;
}

QString notFound(const ModuleSet& set)
{
    QString text = QStringLiteral("The digital ID wasn't found.");
    for (const QString& problem : set.problems)
        text += QLatin1Char(' ') + problem;
    return text;
}

} // namespace

// An opened key on its token: the session it was found in and the modules that session needs.
struct TokenKey {
    std::shared_ptr<ModuleSet> modules;
    CK_FUNCTION_LIST* module = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    QString label;
    QByteArray pin;  // kept only for keys that ask for it again before every signature

    TokenKey() = default;
    TokenKey(const TokenKey&) = delete;
    TokenKey& operator=(const TokenKey&) = delete;
    ~TokenKey()
    {
        pin.fill('\0');
        if (module)
            module->C_CloseSession(session);
    }
};

namespace Tokens {

QList<WinCrypto::DigitalId> identities()
{
    QList<WinCrypto::DigitalId> ids;
    const std::shared_ptr<ModuleSet> set = loadModules();
    walkTokens(*set, [&ids](const TokenCertificate& found) {
        const CertificateInfo info = parseCertificate(found.der);
        if (!signingCertificate(info))
            return false;
        WinCrypto::DigitalId id = digitalIdFromCertificate(info);
        id.id = QStringLiteral("store:") + sha1Hex(found.der);
        id.needsPassword = found.needsPin;
        id.source = found.source;
        if (found.key == KeyState::Hidden) {
            // Listed so that the PIN can show whether its key is there; until then it is the
            // token's certificate, not known to be the user's.
            id.keyHidden = true;
            id.source = QStringLiteral("Certificate on \"%1\"").arg(found.label);
        }
        ids.append(id);
        return false;
    });
    return ids;
}

QList<StoredCertificate> certificates()
{
    QList<StoredCertificate> found;
    const std::shared_ptr<ModuleSet> set = loadModules();
    walkCertificates(*set, [&found](const TokenCertificate& one) {
        found.append({one.der, one.key == KeyState::Seen, one.key == KeyState::Hidden, one.anchor});
        return false;
    });
    return found;
}

QByteArray certificateOf(const QString& sha1)
{
    const std::shared_ptr<ModuleSet> set = loadModules();
    TokenCertificate found;
    return findIdentity(*set, sha1, &found) ? found.der : QByteArray();
}

std::shared_ptr<WinCrypto::Signer> open(const QString& sha1, const QString& pin, QString* error)
{
    const std::shared_ptr<ModuleSet> set = loadModules();
    TokenCertificate found;
    if (!findIdentity(*set, sha1, &found)) {
        *error = notFound(*set);
        return nullptr;
    }
    CK_FUNCTION_LIST* module = found.module;
    CK_TOKEN_INFO info{};
    CK_RV rv = module->C_GetTokenInfo(found.slot, &info);
    if (rv != CKR_OK) {
        *error = tokenProblem(rv, found.label);
        return nullptr;
    }
    if (info.flags & CKF_USER_PIN_LOCKED) {
        *error = tokenProblem(CKR_PIN_LOCKED, found.label);
        return nullptr;
    }
    auto key = std::make_shared<TokenKey>();
    key->label = found.label;
    rv = module->C_OpenSession(found.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &key->session);
    if (rv != CKR_OK) {
        *error = tokenProblem(rv, found.label);
        return nullptr;
    }
    key->module = module;
    key->modules = set;
    const QByteArray pinBytes = pin.toUtf8();
    if (info.flags & CKF_LOGIN_REQUIRED) {
        const bool pinPad = info.flags & CKF_PROTECTED_AUTHENTICATION_PATH;
        // A try without a PIN would count as a wrong one on the card.
        if (!pinPad && pinBytes.isEmpty()) {
            *error = QStringLiteral("Enter the PIN for \"%1\".").arg(found.label);
            return nullptr;
        }
        rv = pinPad ? module->C_Login(key->session, CKU_USER, nullptr, 0)
                    : module->C_Login(key->session, CKU_USER,
                                      reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pinBytes.constData())),
                                      CK_ULONG(pinBytes.size()));
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            *error = tokenProblem(rv, found.label);
            return nullptr;
        }
    }
    const std::vector<CK_OBJECT_HANDLE> keys = privateKeys(module, key->session, found.keyId);
    if (found.key == KeyState::Hidden)
        KeysAfterLogin::instance().note(found.token, found.keyId, !keys.empty());
    if (keys.empty()) {
        *error = found.key == KeyState::Hidden
                     ? QStringLiteral("\"%1\" holds no private key for this certificate: it is somebody else's.")
                           .arg(found.label)
                     : QStringLiteral("The private key couldn't be opened.");
        return nullptr;
    }
    key->key = keys.front();
    const QByteArray always = tokenAttribute(module, key->session, key->key, CKA_ALWAYS_AUTHENTICATE);
    if (always.size() == qsizetype(sizeof(CK_BBOOL)) && always[0])
        key->pin = pinBytes;
    const QByteArray type = tokenAttribute(module, key->session, key->key, CKA_KEY_TYPE);
    CK_KEY_TYPE keyType = CKK_RSA;
    if (type.size() == qsizetype(sizeof keyType))
        std::memcpy(&keyType, type.constData(), sizeof keyType);

    auto signer = std::make_shared<WinCrypto::Signer>();
    signer->certificate = found.der;
    signer->chain = {found.der};
    signer->ecKey = keyType == CKK_EC;
    signer->token = std::move(key);
    return signer;
}

namespace {

// Keys marked "always authenticate" take the PIN again for each operation.
CK_RV authenticateAgain(TokenKey& key)
{
    if (key.pin.isEmpty())
        return CKR_OK;
    return key.module->C_Login(key.session, CKU_CONTEXT_SPECIFIC, reinterpret_cast<CK_UTF8CHAR*>(key.pin.data()),
                               CK_ULONG(key.pin.size()));
}

// Runs an operation whose output size is asked first (C_Sign, C_Decrypt).
template <typename Step>
QByteArray twoStep(TokenKey& key, Step step, QString* reason)
{
    CK_ULONG size = 0;
    CK_RV rv = step(nullptr, &size);
    QByteArray output;
    if (rv == CKR_OK) {
        output.resize(qsizetype(size));
        rv = step(reinterpret_cast<CK_BYTE*>(output.data()), &size);
    }
    if (rv != CKR_OK) {
        *reason = tokenProblem(rv, key.label);
        return QByteArray();
    }
    output.truncate(qsizetype(size));
    return output;
}

} // namespace

QByteArray sign(TokenKey& key, bool ecKey, const QByteArray& message, QString* reason)
{
    const QByteArray digest = digestOf(QLatin1String(Oid::sha256), {message});
    // RSA: the DigestInfo of SHA-256, padded by the token; ECDSA: the digest itself.
    static const char kSha256DigestInfo[] = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";
    QByteArray input = ecKey ? digest : QByteArray(kSha256DigestInfo, sizeof kSha256DigestInfo - 1) + digest;
    CK_MECHANISM mechanism{ecKey ? CKM_ECDSA : CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = key.module->C_SignInit(key.session, &mechanism, key.key);
    if (rv == CKR_OK)
        rv = authenticateAgain(key);
    if (rv != CKR_OK) {
        *reason = tokenProblem(rv, key.label);
        return QByteArray();
    }
    const QByteArray signature = twoStep(
        key,
        [&](CK_BYTE* out, CK_ULONG* size) {
            return key.module->C_Sign(key.session, reinterpret_cast<CK_BYTE*>(input.data()), CK_ULONG(input.size()), out, size);
        },
        reason);
    if (!ecKey || signature.isEmpty())
        return signature;
    // The token gives r and s side by side; CMS wants SEQUENCE { INTEGER r, INTEGER s }.
    if (signature.size() % 2 != 0) {
        *reason = QStringLiteral("the token's signature can't be read");
        return QByteArray();
    }
    const qsizetype half = signature.size() / 2;
    return derTlv(0x30, derInteger(signature.left(half)) + derInteger(signature.mid(half)));
}

QByteArray decrypt(TokenKey& key, bool oaep, const QByteArray& input, QString* reason)
{
    CK_RSA_PKCS_OAEP_PARAMS oaepParameters{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_MECHANISM mechanism = oaep ? CK_MECHANISM{CKM_RSA_PKCS_OAEP, &oaepParameters, sizeof oaepParameters}
                                  : CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = key.module->C_DecryptInit(key.session, &mechanism, key.key);
    if (rv == CKR_OK)
        rv = authenticateAgain(key);
    if (rv != CKR_OK) {
        *reason = tokenProblem(rv, key.label);
        return QByteArray();
    }
    QByteArray wrapped = input;
    return twoStep(
        key,
        [&](CK_BYTE* out, CK_ULONG* size) {
            return key.module->C_Decrypt(key.session, reinterpret_cast<CK_BYTE*>(wrapped.data()), CK_ULONG(wrapped.size()), out, size);
        },
        reason);
}

} // namespace Tokens
