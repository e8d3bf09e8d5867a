#include "services/settings_table.h"

#include "common/errors.h"
#include "platform/private_files.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include <atomic>

StoredValue storedText(QByteArray utf8)
{
    // A null array is swapped for an empty, non-null one, so the bound value is an empty text and
    // never SQL NULL.
    if (utf8.isNull())
        utf8 = QByteArray("", 0);
    return utf8;
}

StoredValue storedText(const QString &text)
{
    return storedText(text.toUtf8());
}

SettingsTable::SettingsTable(QString file) : file_(std::move(file))
{
    // Qt connection names are process-wide, so each instance takes the next number: the first
    // table gets suffix 1, the second suffix 2. Two tables sharing a name would use and remove the
    // same connection.
    static std::atomic<int> instances = 0;
    connection_ = QStringLiteral("tarvo-settings-%1").arg(++instances);
}

SettingsTable::~SettingsTable()
{
    // The prepared queries are dropped first, because removeDatabase expects no query to still
    // hold the connection.
    putText_.reset();
    putInteger_.reset();
    erase_.reset();
    // When open() was never called, or threw before addDatabase, there is no connection to close.
    if (!QSqlDatabase::contains(connection_))
        return;
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
}

void SettingsTable::open()
{
    // The driver is checked before protectFiles, so a missing driver leaves the files untouched.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        throw PlatformError(MessageKind::sqliteMissing);
    // The database file is created with owner-only mode before SQLite opens it. This matters
    // because SQLite gives the -wal and -shm files the database file's mode.
    protectFiles();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(file_);
    if (!db.open())
        throw PlatformError(db.lastError().text());
    // Large pages make a 10,000-node cache a short chain to write; this
    // only takes effect when the file is created.
    run(db, QStringLiteral("PRAGMA page_size=65536"));
    // WAL mode is why protectFiles also restricts -wal and -shm, and why eraseSecret checkpoints.
    run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    // FULL: a committed write also survives a power cut, not only a crash.
    run(db, QStringLiteral("PRAGMA synchronous=FULL"));
    // Replaced and removed values (URLs, users, old plain secrets) are
    // overwritten on disk, not left in free pages.
    run(db, QStringLiteral("PRAGMA secure_delete=ON"));
    // The value column has no declared type, so each row keeps the type it was bound with: text
    // through the cast, or integer.
    run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS settings("
                           "key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID"));
    // The UTF-8 bytes are bound as they are and become text by the cast.
    prepare(putText_, db, QStringLiteral("INSERT OR REPLACE INTO settings(key, value) VALUES(?, CAST(? AS TEXT))"));
    prepare(putInteger_, db, QStringLiteral("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)"));
    // Deleting a key that is not there succeeds and changes no row.
    prepare(erase_, db, QStringLiteral("DELETE FROM settings WHERE key = ?"));
}

void SettingsTable::protectFiles() const
{
    QFile store(file_);
    // The file is opened only to create it or set its mode. A failure is ignored here and left to
    // db.open().
    if (openPrivate(store, QIODevice::ReadWrite))
        store.close();
    // For example, "settings.db" also gets "settings.db-wal" and "settings.db-shm" restricted.
    for (const char *suffix : {"-wal", "-shm"})
        restrictToOwner(file_ + QLatin1String(suffix));
}

QHash<QString, StoredValue> SettingsTable::loadAll(const QStringList &leftOut)
{
    QSqlQuery query(QSqlDatabase::database(connection_, false));
    query.setForwardOnly(true);
    // typeof(value) in column 1 picks the variant in the loop below. Text is cast to BLOB so the
    // driver hands back the raw UTF-8 bytes.
    QString statement = QStringLiteral("SELECT key, typeof(value), "
                                       "CASE typeof(value) WHEN 'text' THEN CAST(value AS BLOB) ELSE value END "
                                       "FROM settings");
    // With leftOut ["a","b"], the statement gains " WHERE key NOT IN (?,?)" and both keys are
    // bound in order below. An empty list adds no clause.
    if (!leftOut.isEmpty()) {
        QStringList placeholders(leftOut.size(), QStringLiteral("?"));
        statement += QStringLiteral(" WHERE key NOT IN (%1)").arg(placeholders.join(u','));
    }
    if (!query.prepare(statement))
        throw PlatformError(query.lastError().text());
    for (const QString &key : leftOut)
        query.addBindValue(key);
    if (!query.exec())
        throw PlatformError(query.lastError().text());
    QHash<QString, StoredValue> values;
    while (query.next()) {
        const QString kind = query.value(1).toString();
        // Rows that are neither text nor integer (real, blob, null) are skipped.
        if (kind == QLatin1String("text"))
            values.insert(query.value(0).toString(), storedText(query.value(2).toByteArray()));
        else if (kind == QLatin1String("integer"))
            values.insert(query.value(0).toString(), query.value(2).toLongLong());
    }
    // next() also returns false when stepping fails partway, so the error is checked after the
    // loop.
    if (query.lastError().isValid())
        throw PlatformError(query.lastError().text());
    return values;
}

QHash<QString, QByteArray> SettingsTable::readTexts(const QString &file, const QStringList &keys)
{
    // A separate counter and prefix keep reader connections distinct from instance connections and
    // from each other, even across threads.
    static std::atomic<int> readers = 0;
    const QString connection = QStringLiteral("tarvo-settings-reader-%1").arg(++readers);
    QHash<QString, QByteArray> texts;
    QString failure;
    {
        // db lives in this block so its handle is gone before removeDatabase. Errors are kept in
        // `failure` rather than thrown, so the removal always runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // The typeof filter makes an integer row under a requested key count as missing.
            query.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM settings WHERE key = ? AND typeof(value) = 'text'"));
            for (const QString &key : keys) {
                query.bindValue(0, key);
                if (!query.exec()) {
                    failure = query.lastError().text();
                    break;
                }
                if (query.next())
                    texts.insert(key, std::get<QByteArray>(storedText(query.value(0).toByteArray())));
                // finish() releases the current result before the next key is bound and executed.
                query.finish();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!failure.isEmpty())
        throw PlatformError(failure);
    return texts;
}

void SettingsTable::put(const QString &key, const StoredValue &value)
{
    // The variant's alternative picks the statement: bytes go to the casting text statement,
    // qint64 to the plain one.
    QSqlQuery &query = std::holds_alternative<QByteArray>(value) ? *putText_ : *putInteger_;
    query.bindValue(0, key);
    if (const auto *text = std::get_if<QByteArray>(&value))
        query.bindValue(1, *text);
    else
        query.bindValue(1, std::get<qint64>(value));
    execute(query);
}

void SettingsTable::erase(const QString &key)
{
    erase_->bindValue(0, key);
    execute(*erase_);
}

void SettingsTable::eraseSecret(const QString &key)
{
    erase(key);
    // A TRUNCATE checkpoint copies the WAL into the database and cuts the WAL to zero bytes;
    // secure_delete has already overwritten the freed row. If this throws, the row is already
    // deleted.
    run(QSqlDatabase::database(connection_, false), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void SettingsTable::prepare(std::optional<QSqlQuery> &query, const QSqlDatabase &db, const QString &statement)
{
    // emplace binds a fresh query to db, replacing any earlier one.
    query.emplace(db);
    if (!query->prepare(statement))
        throw PlatformError(query->lastError().text());
}

void SettingsTable::run(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw PlatformError(query.lastError().text());
}

void SettingsTable::execute(QSqlQuery &query)
{
    // The error is taken before finish(). finish() runs on success and failure alike, so the
    // reused statement is reset for its next call.
    const bool ok = query.exec();
    const QSqlError error = query.lastError();
    query.finish();
    if (!ok)
        throw PlatformError(error.text());
}
