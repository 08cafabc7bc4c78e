#pragma once
// Collects the list changes of a transaction and hands the merged batch to its delegate on the
// main queue when the outermost transaction commits. Records only: it never touches the list.
//
// Indexes follow the ordered-list rule: each change's index is taken against the list as the
// earlier changes of the batch left it. Merging therefore compares rows, not raw numbers: an
// update of a row inserted in this batch becomes that insertion's layout; the deletion of a row
// inserted in this batch removes the insertion (and shifts the later changes' indexes); the
// deletion of a row updated or replaced in this batch drops those changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/chat/list/CellLayout.h"

namespace qv {

enum class QVBatchLayoutUpdateType : unsigned { Insert = 0, Update = 1, Replace = 2, Delete = 3 };

struct QVBatchLayoutUpdateItem {
    QVBatchLayoutUpdateType type = QVBatchLayoutUpdateType::Insert;
    std::int64_t index = 0;
    std::shared_ptr<CellLayout> layout;  // none for a deletion
    std::string description() const;
};

class QVBatchLayoutUpdateInfo {
public:
    const std::vector<QVBatchLayoutUpdateItem>& items() const { return items_; }
    std::vector<QVBatchLayoutUpdateItem> allItems() const { return items_; }
    std::vector<QVBatchLayoutUpdateItem> replacingItems() const;
    bool hasItems() const { return !items_.empty(); }

    bool animated() const { return animated_; }
    void setAnimated(bool a) { animated_ = a; }
    bool needsScrollToBottom() const { return needsScrollToBottom_; }
    void setNeedsScrollToBottom(bool s) { needsScrollToBottom_ = s; }
    double delayAfter() const { return delayAfter_; }
    void setDelayAfter(double seconds) { delayAfter_ = seconds; }

    // Records one change, merging it with the batch's earlier changes of the same row.
    void addUpdateOfType(QVBatchLayoutUpdateType type, std::shared_ptr<CellLayout> layout, std::int64_t index);
    std::string description() const;

private:
    // A row the batch touched: its position in the list as the changes so far leave it.
    struct Row {
        long id;
        std::int64_t position;
        bool alive = true;
        bool insertedHere = false;
    };
    Row& rowAt(std::int64_t position);
    void removeInsertedRow(long id);

    std::vector<QVBatchLayoutUpdateItem> items_;
    std::vector<long> itemRows_;  // the row of each item
    std::vector<Row> rows_;
    long nextRow_ = 0;
    bool animated_ = false;
    bool needsScrollToBottom_ = false;
    double delayAfter_ = 0;
};

class QVBatchLayoutUpdate;

class QVBatchLayoutUpdateDelegate {
public:
    virtual ~QVBatchLayoutUpdateDelegate() = default;
    // Shows the batch; calls `completion` with a finished flag when done.
    virtual void batchLayoutUpdate(QVBatchLayoutUpdate& update, std::shared_ptr<QVBatchLayoutUpdateInfo> info,
                                   std::function<void(bool finished)> completion) = 0;
};

class QVBatchLayoutUpdate : public std::enable_shared_from_this<QVBatchLayoutUpdate> {
public:
    explicit QVBatchLayoutUpdate(std::weak_ptr<QVBatchLayoutUpdateDelegate> delegate = {});

    void reset();
    bool isInTransaction() const;
    void begin();
    // Only the commit that closes the outermost transaction delivers; others drop the handler.
    void commitWithCompletionHandler(std::function<void(bool finished)> handler = {});

    void setAnimated();
    void setNeedsScrollToBottom();
    void setDelayAfter(double seconds);

    void insertLayout(std::shared_ptr<CellLayout> layout, std::int64_t index);
    void updateLayout(std::shared_ptr<CellLayout> layout, std::int64_t index);
    void replaceLayout(std::shared_ptr<CellLayout> layout, std::int64_t index);
    void deleteLayoutAtIndex(std::int64_t index);

    unsigned transactionCounter() const;
    void setDelegate(std::weak_ptr<QVBatchLayoutUpdateDelegate> d);

private:
    void addUpdate(QVBatchLayoutUpdateType type, std::shared_ptr<CellLayout> layout, std::int64_t index);
    mutable std::recursive_mutex mutex_;
    unsigned transactionCounter_ = 0;
    std::function<void(bool)> completionHandler_;
    std::shared_ptr<QVBatchLayoutUpdateInfo> updateInfo_;
    std::weak_ptr<QVBatchLayoutUpdateDelegate> delegate_;
};

}  // namespace qv
