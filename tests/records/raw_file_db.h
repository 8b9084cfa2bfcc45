/*
 * Wraps a named Qt SQLite connection of its own on the store's database file, so tests can write,
 * count and alter rows behind the store. exec and count run raw SQL, while insert binds each value
 * so a null QVariant becomes NULL. The connection is registered at construction and closed and
 * unregistered at destruction.
 */
#pragma once

// Test helper: a second, raw connection to a store's database, for rows written "by another program".

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <gtest/gtest.h>

namespace tn::test {

class RawFileDb {
public:
    // A fresh UUID as the connection name keeps several helpers, including ones on other threads,
    // from clashing in Qt's connection registry.
    explicit RawFileDb(const QString& databasePath)
        : name_(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(databasePath);
        // A failed open is recorded without stopping the test.
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~RawFileDb()
    {
        QSqlDatabase::database(name_).close();
        QSqlDatabase::removeDatabase(name_);
    }

    // The error text is filled in whether or not the statement succeeded.
    bool exec(const QString& sql, QString* error = nullptr)
    {
        QSqlQuery q(QSqlDatabase::database(name_));
        const bool ok = q.exec(sql);
        if (error) {
            *error = q.lastError().text();
        }
        return ok;
    }

    // Inserts a row; a null QVariant stores NULL. Returns the new id, or -1 when refused.
    qint64 insert(const QVariant& createdAt, const QVariant& fileName, const QVariant& storageKey,
                  const QVariant& mimeType = QStringLiteral("application/pdf"), const QVariant& fileSize = 1024,
                  const QVariant& userId = QStringLiteral("user-1"))
    {
        QSqlQuery q(QSqlDatabase::database(name_));
        q.prepare(QStringLiteral("INSERT INTO file_record(userId, createdAt, fileName, fileSize, mimeType, storageKey) "
                                 "VALUES(?, ?, ?, ?, ?, ?)"));
        // The bind order must match the column list above.
        for (const QVariant& v : {userId, createdAt, fileName, fileSize, mimeType, storageKey}) {
            q.addBindValue(v);
        }
        if (!q.exec()) {
            lastError = q.lastError().text();
            return -1;
        }
        return q.lastInsertId().toLongLong();
    }

    // The where text is spliced into the query as it is; the default "1" counts every row, and -1
    // means the query failed, for example when the table has been dropped.
    qint64 count(const QString& where = QStringLiteral("1"))
    {
        QSqlQuery q(QSqlDatabase::database(name_));
        q.exec(QStringLiteral("SELECT COUNT(*) FROM file_record WHERE ") + where);
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    QString lastError;

private:
    QString name_;
};

} // namespace tn::test
