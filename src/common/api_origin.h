#pragma once

#include <QString>

// The account backend's origin: the built-in constant, unless a development
// build is pointed elsewhere with TARVO_API_ORIGIN (read once).
QString apiOrigin();

// Whether this build honours TARVO_API_ORIGIN and TARVO_API_CA (the CMake
// option TARVO_DEVELOPMENT_OVERRIDES: on for test builds, off for releases).
bool developmentOverridesEnabled();

// The origin to use for an override value: the value without trailing
// slashes when overrides are enabled and it is an https origin, or a plain
// http one on this machine (127.0.0.0/8, ::1, localhost); else the built-in
// origin, with `refusal` (when given) saying why.
QString chooseApiOrigin(const QString &override, bool overridesEnabled, QString *refusal = nullptr);

// Adds the certificate authorities of a PEM file to those every HTTPS request
// of this process trusts. False when the file holds no certificate.
bool addTrustedAuthority(const QString &pemFile);

// Development builds only: TARVO_API_CA names the PEM file of a local
// backend's own certificate authority, trusted beside the system's. Called
// once at start; without the variable, or in a release build, nothing changes.
void trustDevelopmentAuthority();
