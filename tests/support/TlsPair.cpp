#include "TlsPair.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace {

struct Identity {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

// One RSA key and self-signed certificate for every test: RSA so that both
// ECDHE_RSA and RSA key exchange suites can be chosen.
const Identity& TestIdentity()
{
    static const Identity identity = [] {
        Identity made;
        made.key = EVP_RSA_gen(2048);
        made.certificate = X509_new();
        X509_set_version(made.certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(made.certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(made.certificate), 3600L * 24);
        X509_set_pubkey(made.certificate, made.key);
        X509_NAME* name = X509_get_subject_name(made.certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("media.example"), -1, -1, 0);
        X509_set_issuer_name(made.certificate, name);
        if (made.key == nullptr || X509_sign(made.certificate, made.key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot make the test certificate");
        return made;
    }();
    return identity;
}

void AddKeyLogLine(const SSL* ssl, const char* line)
{
    auto* ends = static_cast<TlsEnds*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    ends->keyLog += line;
    ends->keyLog += '\n';
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
               unsigned int offeredLength, void* argument)
{
    const auto* choices = static_cast<const std::string*>(argument);
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, reinterpret_cast<const unsigned char*>(choices->data()),
                              static_cast<unsigned int>(choices->size()), offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

void Configure(SSL_CTX* context, const TlsSettings& settings, const std::string& groups)
{
    // CCM_8's short tag is below the default security level; these are tests.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, settings.version);
    SSL_CTX_set_max_proto_version(context, settings.version);
    bool ok = true;
    if (!settings.tls13Suites.empty())
        ok = ok && SSL_CTX_set_ciphersuites(context, settings.tls13Suites.c_str()) == 1;
    if (!settings.tls12Ciphers.empty())
        ok = ok && SSL_CTX_set_cipher_list(context, settings.tls12Ciphers.c_str()) == 1;
    if (!groups.empty())
        ok = ok && SSL_CTX_set1_groups_list(context, groups.c_str()) == 1;
    if (!ok)
        throw std::runtime_error("OpenSSL refuses the test's settings");
}

} // namespace

TlsEnds::TlsEnds(const TlsSettings& settings)
    : client(SSL_CTX_new(TLS_client_method())), server(SSL_CTX_new(TLS_server_method())), serverAlpn(settings.serverAlpn)
{
    const Identity& identity = TestIdentity();
    Configure(client, settings, settings.clientGroups);
    Configure(server, settings, settings.serverGroups);
    SSL_CTX_set_app_data(client, this);
    SSL_CTX_set_keylog_callback(client, AddKeyLogLine);
    SSL_CTX_set_session_cache_mode(client, SSL_SESS_CACHE_CLIENT);
    if (!settings.encryptThenMac)
        SSL_CTX_set_options(client, SSL_OP_NO_ENCRYPT_THEN_MAC);
    if (!settings.clientAlpn.empty())
        SSL_CTX_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(settings.clientAlpn.data()),
                                static_cast<unsigned int>(settings.clientAlpn.size()));
    if (!serverAlpn.empty())
        SSL_CTX_set_alpn_select_cb(server, SelectAlpn, &serverAlpn);
    SSL_CTX_set_max_early_data(server, settings.maxEarlyData);
    if (SSL_CTX_use_certificate(server, identity.certificate) != 1 || SSL_CTX_use_PrivateKey(server, identity.key) != 1)
        throw std::runtime_error("OpenSSL refuses the test certificate");
}

TlsEnds::~TlsEnds()
{
    SSL_CTX_free(client);
    SSL_CTX_free(server);
}

TlsPair::TlsPair(TlsEnds& ends, SSL_SESSION* resume) : client(SSL_new(ends.Client())), server(SSL_new(ends.Server()))
{
    SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    if (resume != nullptr)
        SSL_set_session(client, resume);
}

TlsPair::~TlsPair()
{
    SSL_SESSION_free(session);
    SSL_free(client);
    SSL_free(server);
}

// What each end wrote goes to the wire and to the other end.
void TlsPair::Carry()
{
    for (const TlsEnd end : {TlsEnd::Client, TlsEnd::Server}) {
        BIO* written = SSL_get_wbio(Of(end));
        BIO* other = SSL_get_rbio(Of(end == TlsEnd::Client ? TlsEnd::Server : TlsEnd::Client));
        std::array<std::uint8_t, 4096> chunk{};
        int length = 0;
        while ((length = BIO_read(written, chunk.data(), static_cast<int>(chunk.size()))) > 0) {
            auto& kept = wire[static_cast<std::size_t>(end)];
            kept.insert(kept.end(), chunk.begin(), chunk.begin() + length);
            BIO_write(other, chunk.data(), length);
        }
    }
}

bool TlsPair::Handshake()
{
    for (int round = 0; round < 20; ++round) {
        const int clientDone = SSL_do_handshake(client);
        Carry();
        const int serverDone = SSL_do_handshake(server);
        Carry();
        if (clientDone == 1 && serverDone == 1)
            return true;
    }
    return false;
}

std::string TlsPair::EarlyData(std::string_view text)
{
    std::size_t written = 0;
    if (SSL_write_early_data(client, text.data(), text.size(), &written) != 1)
        return {};
    Carry();
    std::string read;
    for (int round = 0; round < 10; ++round) {
        std::array<char, 4096> chunk{};
        std::size_t got = 0;
        const int status = SSL_read_early_data(server, chunk.data(), chunk.size(), &got);
        read.append(chunk.data(), got);
        Carry();
        if (status == SSL_READ_EARLY_DATA_FINISH)
            break;
        // The server waits for the client's EndOfEarlyData, which the
        // client sends as its handshake goes on.
        if (status == SSL_READ_EARLY_DATA_ERROR && SSL_get_error(server, status) != SSL_ERROR_WANT_READ)
            return {};
        SSL_do_handshake(client);
        Carry();
    }
    return Handshake() ? read : std::string();
}

bool TlsPair::Write(TlsEnd end, std::string_view text)
{
    std::size_t written = 0;
    const bool ok = SSL_write_ex(Of(end), text.data(), text.size(), &written) == 1 && written == text.size();
    Carry();
    return ok;
}

std::string TlsPair::Read(TlsEnd end)
{
    std::string read;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while (SSL_read_ex(Of(end), chunk.data(), chunk.size(), &got) == 1)
        read.append(chunk.data(), got);
    Carry();
    return read;
}

bool TlsPair::KeyUpdate(TlsEnd end)
{
    // The update goes with the next record written.
    return SSL_key_update(Of(end), SSL_KEY_UPDATE_NOT_REQUESTED) == 1;
}

SSL_SESSION* TlsPair::Session()
{
    if (session == nullptr) {
        Read(TlsEnd::Client);
        session = SSL_get1_session(client);
    }
    return session;
}

bool TlsPair::Resumed() const
{
    return SSL_session_reused(client) == 1;
}

bool TlsPair::EarlyDataAccepted() const
{
    return SSL_get_early_data_status(client) == SSL_EARLY_DATA_ACCEPTED;
}
