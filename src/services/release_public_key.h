#pragma once

#include <QByteArray>

// The PEM public key that release manifests must be signed with, built into
// the program (assets/update/release-public-key.pem unless the build names
// another).
QByteArray builtInReleasePublicKey();
