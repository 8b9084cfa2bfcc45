#pragma once

#include "core/app_error.h"
#include "core/observable.h"
#include "records/document_filter.h"
#include "records/document_grouping.h"
#include "records/file_storage_db.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tn {

// What a row of the document manager offers.
enum class DocumentRowAction { Delete, CopyLink, Download };

// The document manager's state: the records of the last load, the filter in force and the date groups
// the list shows. Lives on the main thread; only the database read of a load runs in the background.
class DocumentManagerViewModel : public QObject {
    Q_OBJECT
public:
    // Everything the view model takes from outside, so tests can give their own.
    struct Environment {
        std::function<Result<std::shared_ptr<FileStorageDB>>()> openStore;
        std::function<QDateTime()> now;
        std::function<DocumentCalendar()> calendar;
        std::function<void(const QString& line)> printLine; // standard output

        // The default store, the clock, the system calendar and standard output.
        static Environment system();
    };

    explicit DocumentManagerViewModel(Environment environment = Environment::system(), QObject* parent = nullptr);
    ~DocumentManagerViewModel() override;

    Observable<std::vector<DocumentGroupedRecord>> groupedRecords;
    Observable<bool> isLoading{false};
    Observable<DocumentFilterType> selectedFilter{DocumentFilterType::All};

    const std::vector<FileRecord>& allRecords() const { return allRecords_; }
    const std::shared_ptr<FileStorageDB>& db() const { return db_; }
    DocumentCalendar calendar() const { return environment_.calendar(); }

    // The window came on screen: load again (nothing without a store).
    void windowShown();
    // Reads every record in the background, then filters and groups. Only the newest load's result
    // is used; an older one that ends later is dropped.
    void loadRecords();
    // Chooses a filter and re-filters the records of the last load (the database is not read again).
    void selectFilter(DocumentFilterType filter);
    void applyFilter();
    // Deletes the record and its stored file, then loads again.
    void deleteRecord(const FileRecord& record);
    // The record's stored file, when the store has one for it.
    std::optional<QString> storedFilePath(const FileRecord& record) const;
    // Writes a line to standard output (through the environment).
    void printLine(const QString& line) const { environment_.printLine(line); }

private:
    Environment environment_;
    std::shared_ptr<FileStorageDB> db_;
    std::vector<FileRecord> allRecords_;
    quint64 loadGeneration_ = 0;
};

} // namespace tn
