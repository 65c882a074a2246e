#include "net/system_roots.hpp"

// windows.h before wincrypt.h, which needs it.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace brenmoor {

namespace {

// Whether the certificate may vouch for servers: not expired nor before its time, and either
// without an extended key usage or with server authentication among its usages.
bool valid_for_server_authentication(PCCERT_CONTEXT cert) {
    if (CertVerifyTimeValidity(nullptr, cert->pCertInfo) != 0) return false;
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size)) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    std::vector<BYTE> storage(size);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(storage.data());
    if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
    // No usage at all: valid for every use when none is given, for none when the list is empty.
    if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
    }
    return false;
}

bool is_disallowed(HCERTSTORE disallowed, PCCERT_CONTEXT cert) {
    if (disallowed == nullptr) return false;
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(disallowed, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (found == nullptr) return false;
    CertFreeCertificateContext(found);
    return true;
}

}  // namespace

Status add_system_roots(SSL_CTX* context) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return make_error("cannot open the Windows certificate store \"ROOT\"");
    // Certificates the system distrusts explicitly; a missing store distrusts nothing.
    HCERTSTORE disallowed = CertOpenSystemStoreW(0, L"Disallowed");
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    int added = 0;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
        if (!valid_for_server_authentication(cert) || is_disallowed(disallowed, cert)) continue;
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read is not trusted
        if (X509_STORE_add_cert(trusted, x509) == 1) ++added;
        X509_free(x509);
    }
    if (disallowed != nullptr) CertCloseStore(disallowed, 0);
    CertCloseStore(store, 0);
    ERR_clear_error();  // unreadable and duplicate certificates leave errors behind
    if (added == 0) return make_error("the Windows certificate store \"ROOT\" holds no usable certificate");
    return Ok{};
}

}  // namespace brenmoor
