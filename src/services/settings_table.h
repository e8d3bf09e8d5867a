#pragma once

#include <QByteArray>
#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

class QSqlDatabase;

#include <optional>
#include <variant>

// A value as the table holds it: text (as UTF-8, the way SQLite keeps it,
// so large node caches are never converted) or an integer.
using StoredValue = std::variant<QByteArray, qint64>;

// Text as a value; the empty text stays a value (a null array would be
// bound as SQL NULL).
StoredValue storedText(QByteArray utf8);
StoredValue storedText(const QString &text);

// The SQLite table behind the store: one row per key, the value as text or
// integer. Every call is one statement in its own transaction, so a write of
// one key is atomic and committed when the call returns.
class SettingsTable {
public:
    explicit SettingsTable(QString file);

    ~SettingsTable();
    SettingsTable(const SettingsTable &) = delete;
    SettingsTable &operator=(const SettingsTable &) = delete;

    void open();
    const QString &file() const { return file_; }

    // The node caches hold every node's id or password: the store is the
    // owner's alone. SQLite gives the -wal and -shm files it creates the
    // mode of the database file; older versions left all three readable.
    void protectFiles() const;

    // Every text and integer row but those of `leftOut`; rows of other kinds
    // are no values of ours.
    QHash<QString, StoredValue> loadAll(const QStringList &leftOut = {});

    // The text rows of `keys` in the table at `file` (missing ones are left
    // out), through a connection of its own: callable from any thread while
    // the table's owner works on. Throws PlatformError when reading fails.
    static QHash<QString, QByteArray> readTexts(const QString &file, const QStringList &keys);

    void put(const QString &key, const StoredValue &value);
    void erase(const QString &key);

    // Removes a row that held a secret and moves the WAL into the database at
    // once, so that no old copy of the row's page stays behind in either file.
    void eraseSecret(const QString &key);

private:
    static void prepare(std::optional<QSqlQuery> &query, const QSqlDatabase &db, const QString &statement);
    static void run(const QSqlDatabase &db, const QString &statement);
    static void execute(QSqlQuery &query);

    QString file_;
    QString connection_;
    std::optional<QSqlQuery> putText_;
    std::optional<QSqlQuery> putInteger_;
    std::optional<QSqlQuery> erase_;
};
