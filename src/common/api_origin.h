#pragma once

#include <QString>

// The account backend's origin. In production the built-in constant; a
// development build can point it elsewhere with TARVO_API_ORIGIN, read once.
QString apiOrigin();

// Adds the certificate authorities of a PEM file to those every HTTPS request
// of this process trusts. False when the file holds no certificate.
bool addTrustedAuthority(const QString &pemFile);

// Development only: TARVO_API_CA names the PEM file of a local backend's own
// certificate authority, trusted beside the system's. Called once at start;
// without the variable nothing changes.
void trustDevelopmentAuthority();
