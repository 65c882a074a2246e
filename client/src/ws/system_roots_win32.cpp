#include "ws/system_roots.hpp"

// windows.h before wincrypt.h, which needs it.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace brenmoor {

Status add_system_roots(SSL_CTX* context) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return make_error("cannot open the Windows certificate store \"ROOT\"");
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    int added = 0;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read is not trusted
        if (X509_STORE_add_cert(trusted, x509) == 1) ++added;
        X509_free(x509);
    }
    CertCloseStore(store, 0);
    ERR_clear_error();  // unreadable and duplicate certificates leave errors behind
    if (added == 0) return make_error("the Windows certificate store \"ROOT\" holds no usable certificate");
    return Ok{};
}

}  // namespace brenmoor
