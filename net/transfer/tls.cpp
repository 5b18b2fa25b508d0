// The TLS client layer over mbed TLS (linked statically into quillon) and its MD5.
#include "net/transfer/tls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/md5.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>

#ifndef QUILLON_TRUST_STORE
// Used only when the build does not define the macro itself, and returned only when neither
// environment variable read by tls_trust_store holds a value.
#define QUILLON_TRUST_STORE "/etc/ssl/certs"
#endif

// The members are tied together by address: config keeps pointers to random and, after a
// successful tls_context_set_verify, to trusted, while random keeps one to entropy for reseeding.
// The struct must therefore stay where it was allocated and outlive the sessions set up from it.
struct tls_context {
    mbedtls_ssl_config config;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    mbedtls_x509_crt trusted;
};

struct tls_session {
    mbedtls_ssl_context ssl;
    // The transport callbacks read this on each call, so it may be set after tls_session_new but
    // must be valid before tls_connect. The session does not own it: tls_session_free leaves it
    // open and the caller closes it.
    int fd = -1;
    // Text of the last failure, cut to 127 characters plus the terminator. It starts empty, so
    // tls_error_text has a string to return even before a failure.
    char error[128] = "";
};

namespace {

// The library's transport calls: plain reads and writes on the socket, retried after a signal
// (the transfer watchdog interrupts with restart semantics, but mbed TLS must never see EINTR).
int send_on_socket(void *context, const unsigned char *data, size_t length)
{
    int fd = static_cast<tls_session *>(context)->fd;
    for (;;) {
        ssize_t n = write(fd, data, length);
        if (n >= 0)
            return static_cast<int>(n);
        // Other errors, EAGAIN included, become a hard failure, so the socket has to be a blocking
        // one. A short write is reported as it is, and the library sends the rest.
        if (errno != EINTR)
            return MBEDTLS_ERR_NET_SEND_FAILED;
    }
}

int receive_from_socket(void *context, unsigned char *buffer, size_t capacity)
{
    int fd = static_cast<tls_session *>(context)->fd;
    for (;;) {
        ssize_t n = read(fd, buffer, capacity);
        // Zero is passed on unchanged: that is how the library learns that the peer closed the
        // stream.
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

void note_error(tls_session *session, int code)
{
    mbedtls_strerror(code, session->error, sizeof session->error);
}

// Whether the certificate's subjectAltName extension lists the address (iPAddress entries, which
// this library's own name check does not look at). Every length is checked by the ASN.1 reader.
bool names_address(const mbedtls_x509_crt *crt, const unsigned char *address, size_t length)
{
    // No certificate, or one without extensions, lists no address.
    if (!crt || !crt->v3_ext.p)
        return false;
    unsigned char *p = crt->v3_ext.p;
    const unsigned char *end = p + crt->v3_ext.len;
    size_t len;
    constexpr int explicit_extensions =
        MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 3;
    constexpr int sequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
    // The stored block may begin with the explicit [3] wrapper or directly with the sequence of
    // extensions. The wrapper is stepped over when present, and end is narrowed to its content.
    if (p < end && *p == explicit_extensions) {
        if (mbedtls_asn1_get_tag(&p, end, &len, explicit_extensions) != 0)
            return false;
        end = p + len;
    }
    if (mbedtls_asn1_get_tag(&p, end, &len, sequence) != 0)
        return false;
    end = p + len;
    static const char san_oid[] = MBEDTLS_OID_SUBJECT_ALT_NAME;
    while (p < end) {
        if (mbedtls_asn1_get_tag(&p, end, &len, sequence) != 0)
            return false;
        const unsigned char *extension_end = p + len;
        if (mbedtls_asn1_get_tag(&p, extension_end, &len, MBEDTLS_ASN1_OID) != 0)
            return false;
        // sizeof counts the literal's terminating zero byte, which is not part of the encoded OID.
        bool is_san = len == sizeof san_oid - 1 && memcmp(p, san_oid, len) == 0;
        p += len;
        int critical;
        // The critical flag is optional, and DER leaves it out when false. The reader then fails
        // without moving p, so its result is ignored and the octet string is expected at the same
        // place.
        mbedtls_asn1_get_bool(&p, extension_end, &critical);
        if (mbedtls_asn1_get_tag(&p, extension_end, &len, MBEDTLS_ASN1_OCTET_STRING) != 0)
            return false;
        if (is_san) {
            const unsigned char *names_end = p + len;
            if (mbedtls_asn1_get_tag(&p, names_end, &len, sequence) != 0)
                return false;
            while (p < names_end) {
                // Each entry is a tag byte, a length and the content. An IPv4 entry has tag 0x80 |
                // 7 = 0x87 and length 4, an IPv6 one length 16, both in the network byte order
                // that inet_pton writes. Entries of other kinds are skipped by their length.
                int tag = *p++;
                if (mbedtls_asn1_get_len(&p, names_end, &len) != 0)
                    return false;
                if (tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7) && len == length &&
                    memcmp(p, address, length) == 0)
                    return true;
                p += len;
            }
            return false;
        }
        // Jumping to the recorded end keeps the walk aligned on the next extension, whatever bytes
        // of this one were left unread.
        p = const_cast<unsigned char *>(extension_end);
    }
    return false;
}

// The library's default list, with its ChaCha20-Poly1305 suites moved to the front: in software
// (the gateway's processor has no AES instructions, and this library's AES-GCM is slow even with
// them) they decrypt about twice as fast as AES-GCM. The server still picks from the whole list.
const int *preferred_ciphersuites()
{
    // The configuration keeps this pointer, not a copy, so the array needs static storage. It
    // starts zero-filled, so a nonzero list[0] means it was built already.
    static int list[512];
    if (list[0])
        return list;
    const int *defaults = mbedtls_ssl_list_ciphersuites();
    size_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass takes the ChaCha20-Poly1305 suites and the second the others, each in
        // library order: gcm1, chacha1, gcm2, chacha2 becomes chacha1, chacha2, gcm1, gcm2. The
        // count + 1 bound stops at 511 entries, leaving room for the closing zero.
        for (const int *id = defaults; *id && count + 1 < sizeof list / sizeof list[0]; ++id) {
            const mbedtls_ssl_ciphersuite_t *suite = mbedtls_ssl_ciphersuite_from_id(*id);
            bool chacha = suite && suite->cipher == MBEDTLS_CIPHER_CHACHA20_POLY1305;
            if (chacha == (pass == 0))
                list[count++] = *id;
        }
    }
    list[count] = 0;
    return list;
}

}  // namespace

// An empty variable counts as unset, and the file wins when both are set. The result may point
// into the environment, so callers must not free it.
const char *tls_trust_store()
{
    const char *file = getenv("SSL_CERT_FILE");
    if (file && *file)
        return file;
    const char *dir = getenv("SSL_CERT_DIR");
    if (dir && *dir)
        return dir;
    return QUILLON_TRUST_STORE;
}

tls_context *tls_context_new(int method)
{
    (void)method;   // this library speaks TLS 1.2 for either selector
    auto *context = new (std::nothrow) tls_context;
    if (!context)
        return nullptr;
    // Plain new leaves the members uninitialized, so these calls must precede any other use of
    // them.
    mbedtls_ssl_config_init(&context->config);
    mbedtls_entropy_init(&context->entropy);
    mbedtls_ctr_drbg_init(&context->random);
    mbedtls_x509_crt_init(&context->trusted);
    static const unsigned char personal[] = "quillon wget";
    if (mbedtls_ctr_drbg_seed(&context->random, mbedtls_entropy_func, &context->entropy, personal,
                              sizeof personal - 1) != 0 ||
        mbedtls_ssl_config_defaults(&context->config, MBEDTLS_SSL_IS_CLIENT,
                                    MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) != 0)
        return nullptr;
    mbedtls_ssl_conf_rng(&context->config, mbedtls_ctr_drbg_random, &context->random);
    mbedtls_ssl_conf_ciphersuites(&context->config, preferred_ciphersuites());
    // No chain is verified until tls_context_set_verify succeeds with a store, so that call
    // belongs before the first handshake.
    mbedtls_ssl_conf_authmode(&context->config, MBEDTLS_SSL_VERIFY_NONE);
    return context;
}

int tls_context_set_verify(tls_context *context, const char *trust_store)
{
    if (!trust_store) {
        mbedtls_ssl_conf_authmode(&context->config, MBEDTLS_SSL_VERIFY_NONE);
        return 0;
    }
    struct stat st;
    if (stat(trust_store, &st) != 0)
        return -1;
    // A folder may hold files that are not certificates (the hash links' targets are read twice,
    // README files not at all): what matters is that at least one certificate was taken.
    if (S_ISDIR(st.st_mode))
        mbedtls_x509_crt_parse_path(&context->trusted, trust_store);
    else
        mbedtls_x509_crt_parse_file(&context->trusted, trust_store);
    // Initialization left version at 0 and a parsed certificate has 1 to 3, so 0 means nothing was
    // taken. On -1 the earlier verify mode stays in force; open_http_connection ends the run in
    // that case.
    if (context->trusted.version == 0)
        return -1;
    mbedtls_ssl_conf_ca_chain(&context->config, &context->trusted, nullptr);
    mbedtls_ssl_conf_authmode(&context->config, MBEDTLS_SSL_VERIFY_REQUIRED);
    return 0;
}

tls_session *tls_session_new(tls_context *context)
{
    auto *session = new (std::nothrow) tls_session;
    if (!session)
        return nullptr;
    mbedtls_ssl_init(&session->ssl);
    if (mbedtls_ssl_setup(&session->ssl, &context->config) != 0) {
        tls_session_free(session);
        return nullptr;
    }
    // The null argument means no receive call with a timeout: time limits are left to the caller's
    // watchdog.
    mbedtls_ssl_set_bio(&session->ssl, session, send_on_socket, receive_from_socket, nullptr);
    return session;
}

void tls_session_set_fd(tls_session *session, int fd)
{
    session->fd = fd;
}

int tls_connect(tls_session *session, const char *expected_name)
{
    // An address is matched against the certificate's address entries after the handshake; a
    // name is checked (and sent as SNI) by the library.
    unsigned char address[16];
    // Stays 0 for a name; 4 or 16 marks an address and is also the number of bytes to compare.
    size_t address_length = 0;
    if (inet_pton(AF_INET, expected_name, address) == 1)
        address_length = 4;
    else if (inet_pton(AF_INET6, expected_name, address) == 1)
        address_length = 16;
    int r = mbedtls_ssl_set_hostname(&session->ssl, address_length ? nullptr : expected_name);
    if (r == 0) {
        do
            r = mbedtls_ssl_handshake(&session->ssl);
        while (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE);
    }
    // This runs whatever the verify mode, so an address must be listed even when chains are not
    // verified.
    if (r == 0 && address_length) {
        if (names_address(mbedtls_ssl_get_peer_cert(&session->ssl), address, address_length))
            return 1;
        snprintf(session->error, sizeof session->error,
                 "the certificate does not name the address %s", expected_name);
        errno = EPERM;
        return -1;
    }
    if (r == 0)
        return 1;
    note_error(session, r);
    uint32_t flags = mbedtls_ssl_get_verify_result(&session->ssl);
    // UINT32_MAX is the library's answer when it has no verification result. Real flags replace
    // the general text from note_error with the specific reason.
    if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0 && flags != UINT32_MAX) {
        char reason[96];
        mbedtls_x509_crt_verify_info(reason, sizeof reason, "", flags);
        // The library writes one line per flag; only the first is kept, so the message stays on
        // one line.
        reason[strcspn(reason, "\n")] = '\0';
        snprintf(session->error, sizeof session->error, "%s", reason);
        errno = EPERM;
    } else if (errno == 0) {
        // An errno that is already nonzero, such as one from a failed socket call, is kept.
        errno = EPROTO;
    }
    return -1;
}

const char *tls_error_text(tls_session *session)
{
    return session->error;
}

ssize_t tls_read(tls_session *session, void *buffer, size_t capacity)
{
    for (;;) {
        int r = mbedtls_ssl_read(&session->ssl, static_cast<unsigned char *>(buffer), capacity);
        if (r >= 0)
            return r;
        // The library reports the peer's orderly close as a negative code, which callers should
        // see as the end of data.
        if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
            return 0;
        if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        note_error(session, r);
        errno = EPROTO;
        return -1;
    }
}

ssize_t tls_write(tls_session *session, const void *data, size_t length)
{
    const auto *p = static_cast<const unsigned char *>(data);
    size_t done = 0;
    // One call may take only part of the data: with 16384-byte records, 40000 bytes go out as
    // 16384, 16384 and 7232. A zero length returns 0 without calling the library.
    while (done < length) {
        int r = mbedtls_ssl_write(&session->ssl, p + done, length - done);
        if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        if (r < 0) {
            note_error(session, r);
            errno = EPROTO;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(length);
}

void tls_session_free(tls_session *session)
{
    if (!session)
        return;
    mbedtls_ssl_free(&session->ssl);
    delete session;
}

// The library's context is built in place inside opaque, so the header need not expose its type.
// These checks stop the build if it outgrows that storage or needs stricter alignment.
static_assert(sizeof(mbedtls_md5_context) <= sizeof(md5_context::opaque));
static_assert(alignof(mbedtls_md5_context) <= alignof(md5_context));

void md5_starts(md5_context *context)
{
    auto *md5 = reinterpret_cast<mbedtls_md5_context *>(context->opaque);
    mbedtls_md5_init(md5);
    mbedtls_md5_starts_ret(md5);
}

void md5_update(md5_context *context, const void *data, size_t length)
{
    mbedtls_md5_update_ret(reinterpret_cast<mbedtls_md5_context *>(context->opaque),
                           static_cast<const unsigned char *>(data), length);
}

// Ends the sequence begun by md5_starts and releases the library's state, so the context needs
// md5_starts again before another digest.
void md5_finish(md5_context *context, uint8_t digest[16])
{
    auto *md5 = reinterpret_cast<mbedtls_md5_context *>(context->opaque);
    mbedtls_md5_finish_ret(md5, digest);
    mbedtls_md5_free(md5);
}
