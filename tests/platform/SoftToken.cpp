/*
 * Builds a throwaway SoftHSM2 token in a scratch folder and fills it with keys and certificates
 * for a test. The constructor writes the SoftHSM2 and p11-kit settings, exports the variables that
 * point at them, creates the token and then adds whatever identities the chosen mode asks for.
 * Most objects go in through command-line tools started by run(), while one mode loads the PKCS#11
 * module directly. Failures collect in m_problem, which ok() tests, so a later add call that fails
 * also turns ok() false. The exported variables are process-wide, so keep just one object alive at
 * a time.
 */
#include "SoftToken.h"

#include "WinCrypto.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <vector>

namespace {

// Returns the first candidate path that exists, or an empty string, which missing() reports as an
// absent library.
QString softHsmModule()
{
    for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
        if (QFileInfo::exists(QLatin1String(path)))
            return QLatin1String(path);
    }
    return {};
}

} // namespace

// Gathers every absent item before returning, so one message can name them all: without openssl
// and the module the result is "openssl, libsofthsm2.so".
QString SoftToken::missing()
{
    QStringList absent;
    for (const char* tool : {"softhsm2-util", "pkcs11-tool", "openssl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            absent << QLatin1String(tool);
    }
    if (softHsmModule().isEmpty())
        absent << QStringLiteral("libsofthsm2.so");
    return absent.join(QLatin1String(", "));
}

SoftToken::SoftToken(Keys keys)
{
    const QString tokens = m_kit.path(QStringLiteral("tokens"));
    const QString modules = m_kit.path(QStringLiteral("p11-kit/modules"));
    // Leaving here means no variable has been exported and no tool has run, so ok() is false and
    // the token was never created.
    if (!m_kit.ok() || !QDir().mkpath(tokens) || !QDir().mkpath(modules)) {
        m_problem = QStringLiteral("no scratch folder");
        return;
    }
    m_kit.write(QStringLiteral("softhsm2.conf"), "directories.tokendir = " + QFile::encodeName(tokens)
                                                     + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // Only the system file is read; user files are switched off.
    m_kit.write(QStringLiteral("p11-kit/pkcs11.conf"), "user-config: none\n");
    // p11-kit reads its modules from this subfolder of the configuration folder.
    // markAsTrustModule() and useFaultyModule() write this same file again.
    m_kit.write(QStringLiteral("p11-kit/modules/softhsm2.module"), "module: " + QFile::encodeName(softHsmModule()) + "\n");
    // Exported into this process as well as passed to children by run(), because
    // writeListedPrivateKey() loads the module in-process and SoftHSM2 finds its configuration
    // through SOFTHSM2_CONF.
    const QHash<QString, QString> variables = environment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        qputenv(it.key().toLatin1().constData(), QFile::encodeName(it.value()));

    const QStringList signing{QStringLiteral("keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment")};
    // SoftHSM2 may give a freshly initialised token a new slot number, so later steps find the
    // token by its label kLabel and not by slot.
    if (!run(QStringLiteral("softhsm2-util"), {"--init-token", "--free", "--label", QLatin1String(kLabel), "--pin",
                                               QLatin1String(kPin), "--so-pin", "13572468"}))
        return;
    if (keys == Keys::Empty)
        return;
    if (keys == Keys::PrivateKeysListed) {
        // A failed key write has already set m_problem, so the generic openssl message below is
        // stored only when making the certificate itself failed.
        if (m_kit.selfSigned(QStringLiteral("rsa"), QStringLiteral("/CN=Token RSA/O=Marrowbeck"), signing, QStringLiteral("rsa:2048"))
            && writeListedPrivateKey(QStringLiteral("rsa"), QStringLiteral("01")))
            writeCertificate(QStringLiteral("rsa"), QStringLiteral("01"));
        else if (m_problem.isEmpty())
            m_problem = QStringLiteral("openssl could not make rsa");
        return;
    }
    if (keys == Keys::PrivateKeysOnly) {
        // reqDefaults() carries no keyUsage line, unlike the RSA certificate of the other modes.
        importIdentity(QStringLiteral("rsa"), QStringLiteral("/CN=Token RSA/O=Marrowbeck"), QStringLiteral("rsa:2048"),
                       QStringLiteral("01"), reqDefaults(), keys);
        return;
    }
    // The EC identity is attempted only after the RSA one is complete. Each key shares its object
    // id with its certificate, 01 for RSA and 02 for EC, which is how PKCS#11 users pair the two.
    if (importIdentity(QStringLiteral("rsa"), QStringLiteral("/CN=Token RSA/O=Marrowbeck"), QStringLiteral("rsa:2048"),
                       QStringLiteral("01"), signing))
        importIdentity(QStringLiteral("ec"), QStringLiteral("/CN=Token EC"), QStringLiteral("ec"), QStringLiteral("02"),
                       {QStringLiteral("keyUsage = critical,digitalSignature")});
}

// Removes the variables without restoring earlier values. QM_FAULTY_REAL is cleared too, even if
// useFaultyModule() was never called.
SoftToken::~SoftToken()
{
    qunsetenv("SOFTHSM2_CONF");
    qunsetenv("QUILLMAR_TEST_PKCS11_CONFIG");
    qunsetenv("QM_FAULTY_REAL");
}

QHash<QString, QString> SoftToken::environment() const
{
    return {{QStringLiteral("SOFTHSM2_CONF"), m_kit.path(QStringLiteral("softhsm2.conf"))},
            {QStringLiteral("QUILLMAR_TEST_PKCS11_CONFIG"), m_kit.path(QStringLiteral("p11-kit"))}};
}

// The id is a hash of the certificate's DER bytes and doesn't involve the object id on the token,
// so it changes whenever the certificate is made anew.
QString SoftToken::rsaId() const
{
    return QStringLiteral("store:") + sha1Hex(rsaCertificate());
}

QString SoftToken::ecId() const
{
    return QStringLiteral("store:") + sha1Hex(ecCertificate());
}

bool SoftToken::run(const QString& program, const QStringList& args)
{
    QProcess process;
    // Callers pass bare file names such as rsa.key and rsa.der, which resolve only from the kit's
    // folder.
    process.setWorkingDirectory(m_kit.folder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QHash<QString, QString> variables = environment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    // Error output is merged in so that readAll() below captures it for the problem text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // A tool that asks for input meets end of file at once and doesn't wait for an answer until
    // the timeout.
    process.closeWriteChannel();
    // Allows 10 seconds to start and 60 to finish. A timeout counts as failure, as do a crash and
    // a non-zero exit code.
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // Keeps the earliest failure, since later ones are often just its consequences.
    if (m_problem.isEmpty())
        m_problem = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                    + QString::fromUtf8(process.readAll());
    return false;
}

bool SoftToken::writeCertificate(const QString& name, const QString& objectId)
{
    if (m_kit.der(name).isEmpty()) {
        m_problem = QStringLiteral("no certificate ") + name;
        return false;
    }
    QStringList args{"--module", softHsmModule(), "--token-label", QLatin1String(kLabel), "--login", "--pin", QLatin1String(kPin),
                     "--write-object", name + QStringLiteral(".der"), "--type", "cert", "--label", name};
    // An empty objectId leaves the option out, so the certificate is stored without an id being
    // asked for; addOtherPeople() relies on this.
    if (!objectId.isEmpty())
        args << QStringLiteral("--id") << objectId;
    return run(QStringLiteral("pkcs11-tool"), args);
}

// The tools write private keys as private objects, which a token shows only after the PIN; this
// writes one through the token's module itself, as a key object anybody may list.
bool SoftToken::writeListedPrivateKey(const QString& name, const QString& objectId)
{
    // Records the reason and returns false, so each error path can end in a single return.
    const auto fail = [this](const QString& why) {
        m_problem = QStringLiteral("writing a listed private key: ") + why;
        return false;
    };
    const QByteArray pem = m_kit.read(name + QStringLiteral(".key"));
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    // The parsed key doesn't depend on the BIO, and BIO_free accepts null, so this is right on
    // both paths.
    BIO_free(bio);
    if (!key)
        return fail(QStringLiteral("no key"));
    std::vector<QByteArray> parts;
    // The order here must match the types array further down, because values and attribute types
    // are joined by index.
    for (const char* param : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
                              OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                              OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
        // Starting from null makes OpenSSL allocate the number, which is why it is freed in each
        // round.
        BIGNUM* number = nullptr;
        if (EVP_PKEY_get_bn_param(key, param, &number) != 1) {
            EVP_PKEY_free(key);
            return fail(QStringLiteral("not an RSA key"));
        }
        // PKCS#11 wants big integers as unsigned big-endian bytes, and BN_bn2bin writes just that
        // with no leading zeros: an exponent of 65537 becomes the three bytes 01 00 01.
        QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
        BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(number);
        parts.push_back(bytes);
    }
    EVP_PKEY_free(key);

    void* library = dlopen(QFile::encodeName(softHsmModule()).constData(), RTLD_NOW | RTLD_LOCAL);
    auto getList = library ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* f = nullptr;
    // The conditions run in order, so C_Initialize is reached only with a valid function list.
    // From here on, every path must finalize the module before unloading it.
    if (!getList || getList(&f) != CKR_OK || !f || f->C_Initialize(nullptr) != CKR_OK) {
        if (library)
            dlclose(library);
        return fail(QStringLiteral("the module doesn't start"));
    }
    QString why;
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slotIds;
    // The first call, without a buffer, only asks for the number of slots. The second fills the
    // array and may report fewer, so the array is trimmed to match.
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK) {
        slotIds.resize(count);
        f->C_GetSlotList(CK_TRUE, slotIds.data(), &count);
        slotIds.resize(count);
    }
    CK_SESSION_HANDLE session = 0;
    for (const CK_SLOT_ID slot : slotIds) {
        CK_TOKEN_INFO info{};
        // The label field is 32 bytes padded with blanks and has no terminator: "Quillmar Test"
        // fills 13 and 19 blanks follow. Hence the explicit size and the trimming before the
        // comparison.
        if (f->C_GetTokenInfo(slot, &info) == CKR_OK
            && QByteArray(reinterpret_cast<const char*>(info.label), sizeof info.label).trimmed() == kLabel
            && f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK)
            break;
    }
    // C_Login takes a non-const pointer, so the PIN is copied into a writable buffer.
    QByteArray pin(kPin);
    // Zero is never a valid session handle, so it stands for no matching token or a session that
    // couldn't be opened.
    if (!session || f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), CK_ULONG(pin.size())) != CKR_OK) {
        why = QStringLiteral("no session on the token");
    } else {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE rsa = CKK_RSA;
        CK_BBOOL yes = CK_TRUE;
        CK_BBOOL no = CK_FALSE;
        // Turns the text "01" into the single byte 0x01, the same id pkcs11-tool stores when given
        // --id 01, so key and certificate match.
        QByteArray id = QByteArray::fromHex(objectId.toLatin1());
        QByteArray label = name.toUtf8();
        // CKA_PRIVATE set to false is what lets the key be listed before login, while
        // CKA_SENSITIVE still keeps its secret values from being read out. The entries point into
        // the local variables above and into parts, so those must stay alive and unmoved until
        // C_CreateObject returns.
        std::vector<CK_ATTRIBUTE> attributes{
            {CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},   {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &no, sizeof no},           {CKA_SENSITIVE, &yes, sizeof yes},  {CKA_SIGN, &yes, sizeof yes},
            {CKA_DECRYPT, &yes, sizeof yes},         {CKA_ID, id.data(), CK_ULONG(id.size())},
            {CKA_LABEL, label.data(), CK_ULONG(label.size())}};
        const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS,  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                           CKA_PRIME_2,  CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
        for (size_t i = 0; i < parts.size(); ++i)
            attributes.push_back({types[i], parts[i].data(), CK_ULONG(parts[i].size())});
        CK_OBJECT_HANDLE object = 0;
        const CK_RV rv = f->C_CreateObject(session, attributes.data(), CK_ULONG(attributes.size()), &object);
        if (rv != CKR_OK)
            why = QStringLiteral("C_CreateObject failed (0x%1)").arg(rv, 0, 16);
        f->C_Logout(session);
    }
    // Also reached when the login failed, since the session is open by then.
    if (session)
        f->C_CloseSession(session);
    // C_Finalize runs code inside the library, so it has to come before dlclose.
    f->C_Finalize(nullptr);
    dlclose(library);
    return why.isEmpty() || fail(why);
}

bool SoftToken::importIdentity(const QString& name, const QString& subject, const QString& keySpec,
                               const QString& objectId, const QStringList& extensions, Keys keys)
{
    if (!m_kit.selfSigned(name, subject, extensions, keySpec)) {
        m_problem = QStringLiteral("openssl could not make ") + name;
        return false;
    }
    // In softhsm2-util's import --token selects the token and --label names the new object,
    // whereas with --init-token --label names the token. File name and object label are both
    // derived from name.
    const bool imported =
        keys == Keys::Pairs
            ? run(QStringLiteral("softhsm2-util"), {"--import", name + QStringLiteral(".key"), "--token", QLatin1String(kLabel),
                                                    "--label", name, "--id", objectId, "--pin", QLatin1String(kPin)})
            : run(QStringLiteral("pkcs11-tool"), {"--module", softHsmModule(), "--token-label", QLatin1String(kLabel), "--login",
                                                  "--pin", QLatin1String(kPin), "--write-object", name + QStringLiteral(".key"),
                                                  "--type", "privkey", "--id", objectId, "--label", name});
    return imported && writeCertificate(name, objectId);
}

QStringList SoftToken::reqDefaults()
{
    return {QStringLiteral("subjectKeyIdentifier = hash"), QStringLiteral("authorityKeyIdentifier = keyid:always,issuer"),
            QStringLiteral("basicConstraints = critical,CA:true")};
}

bool SoftToken::addCertificate(const QString& name, const QString& subject, const QStringList& extensions,
                               const QString& keySpec, const QString& objectId)
{
    // The key is made only so that the certificate can be signed; it stays in the kit's folder and
    // is not written to the token.
    if (!m_kit.selfSigned(name, subject, extensions, keySpec)) {
        m_problem = QStringLiteral("openssl could not make ") + name;
        return false;
    }
    return writeCertificate(name, objectId);
}

// Uses the same name and object id 04 as the first certificate of addOtherPeople(), so the two are
// alternatives for one token.
bool SoftToken::addColleagueMadeByReq()
{
    return addCertificate(QStringLiteral("colleague"), QStringLiteral("/CN=Colleague Cole/emailAddress=cole@marrowbeck.example"),
                          reqDefaults(), QStringLiteral("rsa:2048"), QStringLiteral("04"));
}

// Repeats the module line because the policy line has to stand in the same file as the module it
// applies to.
bool SoftToken::markAsTrustModule()
{
    return m_kit.write(QStringLiteral("p11-kit/modules/softhsm2.module"),
                       "module: " + QFile::encodeName(softHsmModule()) + "\ntrust-policy: yes\n");
}

bool SoftToken::addEnciphermentOnly()
{
    if (!m_kit.selfSigned(QStringLiteral("enc"), QStringLiteral("/CN=Token Encipherment"),
                          {QStringLiteral("keyUsage = critical,keyEncipherment")}, QStringLiteral("rsa:2048"))) {
        m_problem = QStringLiteral("openssl could not make enc");
        return false;
    }
    return writeCertificate(QStringLiteral("enc"), QStringLiteral("03"));
}

// Goes in a file of its own beside softhsm2.module, so p11-kit sees a module that can't load next
// to the working one.
bool SoftToken::addBrokenModule()
{
    return m_kit.write(QStringLiteral("p11-kit/modules/broken.module"),
                       "module: " + QFile::encodeName(m_kit.path(QStringLiteral("no-such-module.so"))) + "\n");
}

bool SoftToken::useFaultyModule(const QString& faulty)
{
    // Keeps the real library's path available once the configuration names the faulty one.
    // environment() doesn't include this variable, so a child process gets it only by inheriting
    // this process's environment.
    qputenv("QM_FAULTY_REAL", QFile::encodeName(softHsmModule()));
    return m_kit.write(QStringLiteral("p11-kit/modules/softhsm2.module"), "module: " + QFile::encodeName(faulty) + "\n");
}

bool SoftToken::addOtherPeople()
{
    const QStringList person{QStringLiteral("keyUsage = critical,digitalSignature,keyEncipherment")};
    // All three certificates are made before any is written, so a failure in openssl leaves the
    // token as it was.
    if (!m_kit.selfSigned(QStringLiteral("colleague"), QStringLiteral("/CN=Colleague Cole/emailAddress=cole@marrowbeck.example"),
                          person, QStringLiteral("rsa:2048"))
        || !m_kit.selfSigned(QStringLiteral("authority"), QStringLiteral("/CN=Marrowbeck Authority"), CryptoKit::caExtensions(),
                             QStringLiteral("rsa:2048"))
        || !m_kit.selfSigned(QStringLiteral("ec-colleague"), QStringLiteral("/CN=Colleague EC"), person, QStringLiteral("ec"))) {
        m_problem = QStringLiteral("openssl could not make the other people's certificates");
        return false;
    }
    // Writing stops at the first failure, leaving the earlier certificates on the token. The last
    // step reuses the constructor's RSA certificate, so the token must have been made with an RSA
    // identity.
    return writeCertificate(QStringLiteral("colleague"), QStringLiteral("04"))
           && writeCertificate(QStringLiteral("authority"), QStringLiteral("05"))
           && writeCertificate(QStringLiteral("ec-colleague"), QStringLiteral("06"))
           && writeCertificate(QStringLiteral("colleague"), QStringLiteral("07"))
           && writeCertificate(QStringLiteral("rsa"), QString());
}
