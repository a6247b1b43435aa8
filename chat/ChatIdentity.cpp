#include "ChatIdentity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// The key is ECDSA on P-256. Qt 6.4's QSslKey reads EC keys (QSsl::Ec) but
// has no algorithm for Ed25519, which would have to travel as an opaque
// native handle, putting OpenSSL into the chat session as well; and every
// TLS 1.3 stack offers ecdsa_secp256r1_sha256 (RFC 8446 9.1 makes it
// mandatory), where Ed25519 is optional. A P-256 key is as strong as a
// 3072-bit RSA one and is made in a millisecond.

namespace {

// OpenSSL's libcrypto is opened when a key is first read or made, not linked:
// linked, it would load with every start of the program and of tavrin-mail,
// where a plain chat or a plain mail job has no use for it (Qt opens its TLS
// library only for a TLS connection, too). The headers give the prototypes;
// each function is looked up by its own name, so a mismatch fails to build.
#define TAVRIN_CRYPTO_FUNCTIONS(F)                                                                                     \
    F(BIO_ctrl) F(BIO_free) F(BIO_new) F(BIO_new_mem_buf) F(BIO_s_mem) F(BN_bin2bn) F(BN_free) F(BN_to_ASN1_INTEGER)     \
    F(ERR_clear_error) F(ERR_error_string_n) F(ERR_peek_last_error) F(EVP_PKEY_free) F(EVP_PKEY_get_base_id)           \
    F(EVP_PKEY_Q_keygen) F(EVP_sha256) F(PEM_read_bio_PrivateKey) F(PEM_read_bio_X509) F(PEM_write_bio_PrivateKey)     \
    F(PEM_write_bio_X509) F(RAND_bytes) F(X509_NAME_add_entry_by_txt) F(X509_check_private_key) F(X509_free)          \
    F(X509_get_serialNumber) F(X509_get_subject_name) F(X509_getm_notAfter) F(X509_getm_notBefore) F(X509_gmtime_adj) \
    F(X509_new) F(X509_set_issuer_name) F(X509_set_pubkey) F(X509_set_version) F(X509_sign)

struct Crypto
{
#define TAVRIN_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    TAVRIN_CRYPTO_FUNCTIONS(TAVRIN_CRYPTO_MEMBER)
#undef TAVRIN_CRYPTO_MEMBER
    bool loaded = false;
};

// The library, or null (why says why).
const Crypto *crypto(QString &why)
{
    static const Crypto functions = [] {
        Crypto found;
        void *library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return found;
        bool all = true;
#define TAVRIN_CRYPTO_LOOKUP(name)                                                                                     \
    found.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                          \
    all = all && found.name;
        TAVRIN_CRYPTO_FUNCTIONS(TAVRIN_CRYPTO_LOOKUP)
#undef TAVRIN_CRYPTO_LOOKUP
        found.loaded = all;
        return found;
    }();
    if (!functions.loaded) {
        why = QStringLiteral("OpenSSL's library (libcrypto.so.3) cannot be loaded");
        return nullptr;
    }
    return &functions;
}

// Set by loadOrMakeChatIdentity before any use below.
const Crypto *libcrypto = nullptr;

struct BioFree { void operator()(BIO *bio) const { libcrypto->BIO_free(bio); } };
struct KeyFree { void operator()(EVP_PKEY *key) const { libcrypto->EVP_PKEY_free(key); } };
struct X509Free { void operator()(X509 *certificate) const { libcrypto->X509_free(certificate); } };
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// OpenSSL's reason for the last failure, and its queue emptied.
QString openSslReason()
{
    const unsigned long error = libcrypto->ERR_peek_last_error();
    char text[256] = {};
    if (error != 0)
        libcrypto->ERR_error_string_n(error, text, sizeof text);
    libcrypto->ERR_clear_error();
    return error != 0 ? QString::fromLatin1(text) : QStringLiteral("no key and certificate found");
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long length = libcrypto->BIO_ctrl(bio, BIO_CTRL_INFO, 0, reinterpret_cast<char *>(&data));
    return QByteArray(data, length);
}

// A new P-256 key and a certificate for it, signed by itself, as PEM.
// Empty on failure (detail says why).
QByteArray makeIdentityPem(QString &detail)
{
    Key key(libcrypto->EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Certificate certificate(libcrypto->X509_new());
    if (!key || !certificate) {
        detail = openSslReason();
        return {};
    }
    X509 *x = certificate.get();
    // A random serial (RFC 5280 4.1.2.2: positive, at most 20 octets).
    unsigned char serial[16];
    if (libcrypto->RAND_bytes(serial, sizeof serial) != 1) {
        detail = openSslReason();
        return {};
    }
    serial[0] &= 0x7f;
    BIGNUM *serialNumber = libcrypto->BN_bin2bn(serial, sizeof serial, nullptr);
    const bool made = libcrypto->X509_set_version(x, 2) == 1 && serialNumber
                      && libcrypto->BN_to_ASN1_INTEGER(serialNumber, libcrypto->X509_get_serialNumber(x)) != nullptr
                      // From a day ago, against a peer whose clock is behind,
                      // for 30 years: the peers remember this very key.
                      && libcrypto->X509_gmtime_adj(libcrypto->X509_getm_notBefore(x), -24L * 3600) != nullptr
                      && libcrypto->X509_gmtime_adj(libcrypto->X509_getm_notAfter(x), 30L * 365 * 24 * 3600) != nullptr
                      && libcrypto->X509_NAME_add_entry_by_txt(libcrypto->X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                                    reinterpret_cast<const unsigned char *>("Tavrin chat"), -1, -1, 0)
                             == 1
                      && libcrypto->X509_set_issuer_name(x, libcrypto->X509_get_subject_name(x)) == 1
                      && libcrypto->X509_set_pubkey(x, key.get()) == 1
                      && libcrypto->X509_sign(x, key.get(), libcrypto->EVP_sha256()) > 0;
    libcrypto->BN_free(serialNumber);
    if (!made) {
        detail = openSslReason();
        return {};
    }
    Bio out(libcrypto->BIO_new(libcrypto->BIO_s_mem()));
    if (!out || libcrypto->PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || libcrypto->PEM_write_bio_X509(out.get(), x) != 1) {
        detail = openSslReason();
        return {};
    }
    return bioBytes(out.get());
}

// The key and certificate from the file's bytes, checked to belong together,
// as Qt takes them. False with detail when they are not usable.
bool readIdentity(const QByteArray &pem, ChatIdentityResult &result)
{
    Bio in(libcrypto->BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(in ? libcrypto->PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    Bio again(libcrypto->BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Certificate certificate(again ? libcrypto->PEM_read_bio_X509(again.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !certificate) {
        result.detail = openSslReason();
        return false;
    }
    if (libcrypto->X509_check_private_key(certificate.get(), key.get()) != 1) {
        libcrypto->ERR_clear_error();
        result.detail = QStringLiteral("the key does not belong to the certificate");
        return false;
    }
    if (libcrypto->EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
        result.detail = QStringLiteral("the key is not an elliptic-curve key");
        return false;
    }
    // Handed to Qt one at a time, each as its own PEM.
    Bio keyOut(libcrypto->BIO_new(libcrypto->BIO_s_mem()));
    Bio certificateOut(libcrypto->BIO_new(libcrypto->BIO_s_mem()));
    if (!keyOut || !certificateOut
        || libcrypto->PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || libcrypto->PEM_write_bio_X509(certificateOut.get(), certificate.get()) != 1) {
        result.detail = openSslReason();
        return false;
    }
    result.identity.key = QSslKey(bioBytes(keyOut.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    result.identity.certificate = QSslCertificate(bioBytes(certificateOut.get()), QSsl::Pem);
    if (result.identity.key.isNull() || result.identity.certificate.isNull()) {
        result.detail = QStringLiteral("the TLS library cannot use the key");
        return false;
    }
    result.sha256 = result.identity.certificate.digest(QCryptographicHash::Sha256);
    return true;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes bytes as a new file at path, mode 0600 from its creation: into a
// temporary file beside it, flushed to the disk, then linked into place, which
// fails rather than replace a file that appeared meanwhile (EEXIST).
// 0, or the errno of the failure.
int writeNewPrivateFile(const QString &path, const QByteArray &bytes)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // 0600 by definition
    if (fd < 0)
        return errno;
    qsizetype written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += n;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::link(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    ::unlink(temporary.constData());
    if (error == 0) {
        // The link itself reaches the disk with its folder.
        const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
        const int folder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return error;
}

} // namespace

QString defaultChatIdentityPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Olvenmark/Tavrin/chat-identity.pem");
}

ChatIdentityResult loadOrMakeChatIdentity(const QString &path)
{
    ChatIdentityResult result;
    result.path = path;
    libcrypto = crypto(result.detail);
    if (!libcrypto) {
        result.outcome = ChatIdentityResult::Outcome::Unreadable;
        return result;
    }
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            QByteArray pem;
            char buffer[4096];
            int error = 0;
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    error = errno;
                    break;
                }
                if (n == 0)
                    break;
                pem.append(buffer, n);
                // No identity is this long: something else is in its place.
                if (pem.size() > 64 * 1024)
                    break;
            }
            ::close(fd);
            if (error != 0) {
                result.outcome = ChatIdentityResult::Outcome::Unreadable;
                result.detail = systemReason(error);
                return result;
            }
            if (!readIdentity(pem, result)) {
                result.outcome = ChatIdentityResult::Outcome::Damaged;
                return result;
            }
            if (result.outcome != ChatIdentityResult::Outcome::Made)
                result.outcome = ChatIdentityResult::Outcome::Loaded;
            return result;
        }
        if (errno != ENOENT) {
            result.outcome = ChatIdentityResult::Outcome::Unreadable;
            result.detail = systemReason(errno);
            return result;
        }
        if (attempt > 0)
            break;
        // None yet: make one. Its folder is private too.
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            result.outcome = ChatIdentityResult::Outcome::CannotWrite;
            result.detail = QStringLiteral("cannot make the folder %1").arg(folder);
            return result;
        }
        QString detail;
        const QByteArray pem = makeIdentityPem(detail);
        if (pem.isEmpty()) {
            result.outcome = ChatIdentityResult::Outcome::CannotWrite;
            result.detail = detail;
            return result;
        }
        const int error = writeNewPrivateFile(path, pem);
        if (error != 0 && error != EEXIST) {
            result.outcome = ChatIdentityResult::Outcome::CannotWrite;
            result.detail = systemReason(error);
            return result;
        }
        // Read back what is now in place (ours, or one made at the same
        // moment by another copy), so what is used is what is kept.
        if (error == 0)
            result.outcome = ChatIdentityResult::Outcome::Made;
    }
    result.outcome = ChatIdentityResult::Outcome::Unreadable;
    result.detail = systemReason(ENOENT);
    return result;
}
