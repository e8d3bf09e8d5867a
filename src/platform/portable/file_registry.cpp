/*
 * Emulates a per-user registry in one JSON file. Each FileKey operation loads the whole file,
 * changes one value and writes the whole file back through QSaveFile. Nothing is cached, so a key
 * dropped by removeKey after openKey makes later writes return fileNotFound. Key paths and value
 * names are stored lower-cased, while each entry keeps the name as it was given. prepareCrashReset
 * builds the final file text up front and hands it to PreparedFileReplacement, whose run uses only
 * plain system calls and so can be executed from a crash handler.
 */
#include "platform/portable/file_registry.h"

#include "platform/app_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const char *const defaultKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
};

QString lowered(const std::wstring &text)
{
    return QString::fromStdWString(text).toLower();
}

// The whole file: { "<lower-case key path>": { "<lower-case value name>":
// { "name": ..., "type": "string"|"dword", "data": ... } } }
QJsonObject load(const QString &file)
{
    QFile in(file);
    // Only a file that cannot be opened starts from the default keys. A file that opens but does
    // not hold a JSON object yields an empty object, with no keys at all.
    if (!in.open(QIODevice::ReadOnly)) {
        QJsonObject keys;
        for (const char *path : defaultKeys)
            keys.insert(QString::fromLatin1(path).toLower(), QJsonObject());
        return keys;
    }
    return QJsonDocument::fromJson(in.readAll()).object();
}

QByteArray fileText(const QJsonObject &keys)
{
    return QJsonDocument(keys).toJson(QJsonDocument::Indented);
}

bool save(const QString &file, const QJsonObject &keys)
{
    // QSaveFile replaces the target only on commit, so a failed save leaves the previous file
    // intact. store and deleteValue report false as accessDenied; removeKey and addKey ignore it.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(fileText(keys));
    return out.commit();
}

class FileKey : public registry::Key {
public:
    FileKey(QString file, QString path) : file_(std::move(file)), path_(std::move(path)) {}

    long setDword(const std::wstring &name, std::uint32_t value) override
    {
        // Stored as a JSON number (a double), which holds every 32-bit value exactly; query
        // converts it back.
        return store(name, QStringLiteral("dword"), double(value));
    }
    long setString(const std::wstring &name, const std::wstring &value) override
    {
        return store(name, QStringLiteral("string"), QString::fromStdWString(value));
    }

    long query(const std::wstring &name, registry::Value &value) override
    {
        // The file is read again on every call, so changes made through another FileKey or by
        // removeKey are seen.
        const QJsonObject keys = load(file_);
        if (!keys.contains(path_))
            return registry::fileNotFound;
        const QJsonObject values = keys.value(path_).toObject();
        const QString id = lowered(name);
        if (!values.contains(id))
            return registry::fileNotFound;
        const QJsonObject entry = values.value(id).toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("string")) {
            value.type = registry::ValueType::string;
            value.text = entry.value(QStringLiteral("data")).toString().toStdWString();
        } else if (type == QLatin1String("dword")) {
            value.type = registry::ValueType::dword;
            value.dword = std::uint32_t(entry.value(QStringLiteral("data")).toDouble());
        } else {
            // An entry whose type is neither string nor dword still reports success, with the type
            // marked other and no data copied.
            value.type = registry::ValueType::other;
        }
        return registry::success;
    }

    long deleteValue(const std::wstring &name) override
    {
        QJsonObject keys = load(file_);
        if (!keys.contains(path_))
            return registry::fileNotFound;
        QJsonObject values = keys.value(path_).toObject();
        const QString id = lowered(name);
        if (!values.contains(id))
            return registry::fileNotFound;
        values.remove(id);
        keys.insert(path_, values);
        return save(file_, keys) ? registry::success : registry::accessDenied;
    }

private:
    // A name that differs only in case replaces the earlier entry, and the stored "name" takes the
    // latest spelling.
    long store(const std::wstring &name, const QString &type, const QJsonValue &data)
    {
        QJsonObject keys = load(file_);
        if (!keys.contains(path_))
            return registry::fileNotFound;
        QJsonObject values = keys.value(path_).toObject();
        values.insert(lowered(name), QJsonObject{{QStringLiteral("name"), QString::fromStdWString(name)},
                                                 {QStringLiteral("type"), type},
                                                 {QStringLiteral("data"), data}});
        keys.insert(path_, values);
        return save(file_, keys) ? registry::success : registry::accessDenied;
    }

    QString file_;
    QString path_;
};

QJsonObject dwordEntry(const std::wstring &name, std::uint32_t value)
{
    return QJsonObject{{QStringLiteral("name"), QString::fromStdWString(name)},
                       {QStringLiteral("type"), QStringLiteral("dword")},
                       {QStringLiteral("data"), double(value)}};
}

// Only open, write, fsync, close and rename: all async-signal-safe.
class PreparedFileReplacement : public CrashAction {
public:
    PreparedFileReplacement(std::string file, std::string content)
        : file_(std::move(file)), scratch_(file_ + ".crash"), content_(std::move(content))
    {
    }

    void run() noexcept override
    {
        // The scratch file lies beside the target, so the rename below stays within one file
        // system and replaces the file in one step. O_TRUNC drops whatever an earlier interrupted
        // run left behind.
        const int fd = ::open(scratch_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < content_.size()) {
            const ssize_t written = ::write(fd, content_.data() + done, content_.size() - done);
            // A failed or zero-length write stops the loop; the partial scratch file is then
            // unlinked instead of renamed.
            if (written <= 0)
                break;
            done += size_t(written);
        }
        const bool whole = done == content_.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (whole)
            ::rename(scratch_.c_str(), file_.c_str());
        else
            ::unlink(scratch_.c_str());
    }

private:
    std::string file_;
    std::string scratch_;
    std::string content_;
};

} // namespace

FileUserRegistry::FileUserRegistry(QString file) : file_(std::move(file)) {}

QString FileUserRegistry::defaultFile()
{
    return supportFolder() + QStringLiteral("/user-registry.json");
}

long FileUserRegistry::openKey(const std::wstring &path, std::unique_ptr<registry::Key> &key)
{
    const QString id = lowered(path);
    // Only the key's existence is checked here. The FileKey holds the file name and the
    // lower-cased path, not the data.
    if (!load(file_).contains(id))
        return registry::fileNotFound;
    key = std::make_unique<FileKey>(file_, id);
    return registry::success;
}

std::unique_ptr<CrashAction>
FileUserRegistry::prepareCrashReset(const std::wstring &path,
                                    const std::vector<std::pair<std::wstring, std::uint32_t>> &dwords,
                                    const std::vector<std::wstring> &deletes)
{
    QJsonObject keys = load(file_);
    const QString id = lowered(path);
    if (!keys.contains(id))
        return nullptr;
    QJsonObject values = keys.value(id).toObject();
    // Dwords are applied before deletes, so a name given in both lists ends up absent from the
    // prepared file.
    for (const auto &[name, value] : dwords)
        values.insert(lowered(name), dwordEntry(name, value));
    for (const std::wstring &name : deletes)
        values.remove(lowered(name));
    keys.insert(id, values);
    // The path is encoded with the platform's file-name encoding, and the whole text is computed
    // now, so run only writes bytes already held in memory.
    return std::make_unique<PreparedFileReplacement>(QFile::encodeName(file_).toStdString(),
                                                     fileText(keys).toStdString());
}

std::wstring FileUserRegistry::errorText(long code)
{
    return portableRegistryErrorText(code);
}

void FileUserRegistry::removeKey(const std::wstring &path)
{
    QJsonObject keys = load(file_);
    // Saves even when the key was absent, which writes the default keys out if the file did not
    // exist yet.
    keys.remove(lowered(path));
    save(file_, keys);
}

void FileUserRegistry::addKey(const std::wstring &path)
{
    QJsonObject keys = load(file_);
    // An existing key keeps its values; the file is written either way.
    if (!keys.contains(lowered(path)))
        keys.insert(lowered(path), QJsonObject());
    save(file_, keys);
}

std::wstring portableRegistryErrorText(long code)
{
    switch (code) {
    case registry::fileNotFound:
        return L"The system cannot find the file specified. (error 2)";
    case registry::accessDenied:
        return L"Access is denied. (error 5)";
    case registry::notSupported:
        return L"The request is not supported. (error 50)";
    case registry::invalidParameter:
        return L"The parameter is incorrect. (error 87)";
    default:
        // Codes not listed fall back to the bare number, e.g. 1234 gives "Registry error 1234".
        return L"Registry error " + std::to_wstring(code);
    }
}
