// The TLS client and the MD5 digest that wget takes from the TLS library: one thin layer, so that
// nothing else in quillon sees the library and its calls read in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct tls_context;
struct tls_session;

// Where the certificates a server's chain must lead to are kept: a folder of PEM files or one
// bundle file. The image sets the default at build time (QUILLON_TRUST_STORE); SSL_CERT_FILE or
// SSL_CERT_DIR in the environment replace it, as for the other TLS programs of a system.
const char *tls_trust_store();

// A client context. The method selector is 0 or 1 (both speak the library's TLS 1.2); the
// context takes the library's default cipher list. Null when the library cannot be set up.
tls_context *tls_context_new(int method);

// Server chains are verified against the certificates found at trust_store (null: none
// verified). Returns 0, or -1 when no certificate could be read from there.
int tls_context_set_verify(tls_context *context, const char *trust_store);

tls_session *tls_session_new(tls_context *context);
void tls_session_set_fd(tls_session *session, int fd);

// The handshake, with the server's name checked against expected_name (and sent as SNI).
// Returns 1 on success; 0 or less on failure, with errno set and the library's reason in
// tls_error_text.
int tls_connect(tls_session *session, const char *expected_name);
const char *tls_error_text(tls_session *session);

// Bytes read (0 at the orderly end of the session), or -1.
ssize_t tls_read(tls_session *session, void *buffer, size_t capacity);
// Writes all of the data; the length, or -1.
ssize_t tls_write(tls_session *session, const void *data, size_t length);
void tls_session_free(tls_session *session);

// MD5 (RFC 1321) for the Digest answers of HTTP authentication.
struct md5_context {
    alignas(8) unsigned char opaque[128];
};
void md5_starts(md5_context *context);
void md5_update(md5_context *context, const void *data, size_t length);
void md5_finish(md5_context *context, uint8_t digest[16]);
