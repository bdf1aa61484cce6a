#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QString>

namespace korvex {

// The OpenSSL functions TLS sessions call, resolved from libssl.so.3 (and
// the libcrypto it loads) the first time a connection asks for TLS, as Qt's
// own OpenSSL backend resolves its. A program that never speaks TLS (a
// plain korvex-check) so never loads OpenSSL, whose thousands of symbols
// would cost each start a millisecond to bind. The macros of OpenSSL's
// headers (SSL_CTX_set_min_proto_version, BIO_set_mem_eof_return, sk_X509_num
// ...) stand for SSL_CTX_ctrl, BIO_ctrl and OPENSSL_sk_num here.
#define KORVEX_OPENSSL_FUNCTIONS(F)     \
    F(TLS_client_method)                \
    F(SSL_CTX_new)                      \
    F(SSL_CTX_free)                     \
    F(SSL_CTX_ctrl)                     \
    F(SSL_CTX_set_default_verify_paths) \
    F(SSL_CTX_set_verify)               \
    F(SSL_CTX_set_options)              \
    F(SSL_new)                          \
    F(SSL_free)                         \
    F(SSL_ctrl)                         \
    F(SSL_set_bio)                      \
    F(SSL_set_connect_state)            \
    F(SSL_get0_param)                   \
    F(SSL_set_hostflags)                \
    F(SSL_set1_host)                    \
    F(SSL_do_handshake)                 \
    F(SSL_get_error)                    \
    F(SSL_read)                         \
    F(SSL_write)                        \
    F(SSL_shutdown)                     \
    F(SSL_get_verify_result)            \
    F(SSL_get0_peer_certificate)        \
    F(SSL_get_peer_cert_chain)          \
    F(BIO_s_mem)                        \
    F(BIO_new)                          \
    F(BIO_free)                         \
    F(BIO_ctrl)                         \
    F(BIO_ctrl_pending)                 \
    F(BIO_read)                         \
    F(BIO_write)                        \
    F(X509_VERIFY_PARAM_set1_ip_asc)    \
    F(X509_get0_notBefore)              \
    F(X509_get0_notAfter)               \
    F(X509_get_subject_name)            \
    F(X509_get_issuer_name)             \
    F(X509_NAME_print_ex)               \
    F(X509_verify_cert_error_string)    \
    F(ASN1_TIME_to_tm)                  \
    F(OPENSSL_sk_num)                   \
    F(OPENSSL_sk_value)                 \
    F(ERR_clear_error)                  \
    F(ERR_peek_error)                   \
    F(ERR_reason_error_string)

struct OpenSsl {
#define KORVEX_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    KORVEX_OPENSSL_FUNCTIONS(KORVEX_OPENSSL_POINTER)
#undef KORVEX_OPENSSL_POINTER
};

// The functions, loaded once for the process; null when OpenSSL 3 cannot be
// loaded, with `why` said.
const OpenSsl* openSsl(QString* why);

}  // namespace korvex
