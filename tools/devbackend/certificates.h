#pragma once

#include <QString>

struct TlsFiles {
    QString caCertificate;
    QString serverCertificate;
    QString serverKey;
};

// Makes the certificates of the HTTPS listener in `folder` with the openssl
// program: a local CA, kept while it stays valid for 30 more days so that
// whoever trusts it need not trust a new one after every start, and a fresh
// server certificate for 127.0.0.1, ::1 and localhost signed by it at every
// start. Raises BackendError with openssl's message when a step fails.
TlsFiles prepareCertificates(const QString &folder);
