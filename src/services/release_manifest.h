#pragma once

#include "common/version_number.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// What a release manifest announces: a version and its installer. The
// manifest is trusted only after its signature was checked
// (UpdateService); `sha256` and `size` then vouch for the installer.
//
//   {"version": "1.2.0",
//    "url": "https://example.com/Tarvo-1.2.0-windows-x64-setup.exe",
//    "sha256": "<64 hex digits>", "size": 48213504,
//    "notes": "What changed (optional)"}
struct ReleaseManifest {
    VersionNumber version;
    QUrl installerUrl;
    QByteArray sha256; // 32 bytes
    qint64 size = 0;
    QString notes;

    // Throws AppException naming what is wrong: not a JSON object, a member
    // missing or of the wrong kind, a version that is no dotted number, an
    // installer address that is not http(s), a digest that is not 64 hex
    // digits, a size that is not a positive whole number up to maxSize.
    static ReleaseManifest parse(const QByteArray &json);

    static constexpr qint64 maxSize = qint64(1) << 30;
};
