/*
 * Builds the default environment and runs the document manager's load, filter, group and delete
 * cycle. A load reads the store on a pool thread and posts the result back to the main thread,
 * where a generation counter drops stale results. Filtering and grouping then run on the main
 * thread over allRecords_. Without a store, loading, deleting and file lookup do nothing.
 */
#include "records/document_manager_view_model.h"

#include "core/main_thread.h"
#include "core/shutdown_list.h"

#include <QPointer>
#include <QThreadPool>

#include <cstdio>

namespace tn {

DocumentManagerViewModel::Environment DocumentManagerViewModel::Environment::system()
{
    Environment env;
    env.openStore = [] {
        auto opened = FileStorageDB::openDefault();
        if (opened) {
            // The application's store: its thread ends at quit, whoever still holds it.
            ShutdownList::add([store = std::weak_ptr<FileStorageDB>(opened.value())] {
                if (const auto held = store.lock()) {
                    held->stop();
                }
            });
        }
        return opened;
    };
    env.now = [] { return QDateTime::currentDateTime(); };
    env.calendar = &DocumentCalendar::system;
    env.printLine = [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        // Writes the UTF-8 bytes and flushes at once, so each line appears immediately even when
        // output is piped.
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    };
    return env;
}

DocumentManagerViewModel::DocumentManagerViewModel(Environment environment, QObject* parent)
    : QObject(parent)
    , environment_(std::move(environment))
{
    auto opened = environment_.openStore();
    if (opened) {
        db_ = std::move(opened).value();
    } else {
        // A failed open leaves db_ null. The view model still exists, but loads, deletes and file
        // lookups then do nothing.
        environment_.printLine(QStringLiteral("初始化 FileStorageDB 失败: ") + opened.error().description);
    }
}

DocumentManagerViewModel::~DocumentManagerViewModel() = default;

void DocumentManagerViewModel::windowShown()
{
    if (!db_) {
        return;
    }
    loadRecords();
}

void DocumentManagerViewModel::loadRecords()
{
    if (!db_) {
        return;
    }
    isLoading.set(true);
    // Each load bumps the generation, and the posted callback compares it with the current value.
    // If loads 1 and 2 have started, a late result from load 1 is ignored.
    const quint64 generation = ++loadGeneration_;
    QPointer<DocumentManagerViewModel> self(this);
    // The task holds its own shared_ptr so the read can finish even if the view model is destroyed
    // meanwhile; self is a QPointer and is checked on the main thread.
    std::shared_ptr<FileStorageDB> db = db_;
    QThreadPool::globalInstance()->start([self, db, generation] {
        auto result = db->allRecords();
        MainThread::post([self, generation, result = std::move(result)] {
            if (!self || generation != self->loadGeneration_) {
                return; // gone, or a newer load is under way
            }
            if (!result) {
                self->environment_.printLine(QStringLiteral("获取记录失败: ") + result.error().description);
                // On failure the previous records and groups stay as they were; only the loading
                // flag is cleared.
                self->isLoading.set(false);
                return;
            }
            self->allRecords_ = result.value();
            self->applyFilter();
        });
    });
}

void DocumentManagerViewModel::selectFilter(DocumentFilterType filter)
{
    selectedFilter.set(filter);
    applyFilter();
}

void DocumentManagerViewModel::applyFilter()
{
    const DocumentFilterType filter = selectedFilter.get();
    std::vector<FileRecord> kept;
    for (const FileRecord& r : allRecords_) {
        if (passesFilter(r, filter)) {
            kept.push_back(r);
        }
    }
    // The clock and the calendar are read at each filtering, so the groups follow the current date
    // and time zone.
    groupedRecords.set(groupRecordsByDate(kept, environment_.now(), environment_.calendar()));
    isLoading.set(false);
}

void DocumentManagerViewModel::deleteRecord(const FileRecord& record)
{
    if (!db_ || !record.id) {
        return;
    }
    auto deleted = db_->deleteRecord(*record.id);
    if (!deleted) {
        environment_.printLine(QStringLiteral("删除记录失败: ") + deleted.error().description);
        return;
    }
    // false means the store had no such record, so there is nothing to reload.
    if (!deleted.value()) {
        return;
    }
    loadRecords();
}

std::optional<QString> DocumentManagerViewModel::storedFilePath(const FileRecord& record) const
{
    if (!db_ || !record.id) {
        return std::nullopt;
    }
    const auto url = db_->localFileURL(record.storageKey);
    if (!url) {
        return std::nullopt;
    }
    return url->toLocalFile();
}

} // namespace tn
