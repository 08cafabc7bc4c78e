/*
 * Merges a transaction's row changes into one ordered batch and passes it to the delegate on the
 * main queue. Under the mutex each change enters the current record, which gives touched rows an
 * id, so that later changes find the same row although its index has moved. The commit that brings
 * the nesting count to zero takes the record, leaves an empty one in its place and posts the taken
 * one. Items and their row ids are parallel vectors that have to change together.
 */
#include "sdk/chat/list/QVBatchLayoutUpdate.h"

#include <algorithm>
#include <sstream>

#include "platform/dispatch/Queue.h"

namespace qv {
namespace {
const char* typeName(QVBatchLayoutUpdateType t) {
    switch (t) {
        case QVBatchLayoutUpdateType::Insert:
            return "Insert";
        case QVBatchLayoutUpdateType::Update:
            return "Update";
        case QVBatchLayoutUpdateType::Replace:
            return "Replace";
        case QVBatchLayoutUpdateType::Delete:
            return "Delete";
    }
    return "?";
}
}  // namespace

std::string QVBatchLayoutUpdateItem::description() const {
    std::ostringstream s;
    s << "<QVBatchLayoutUpdateItem type: " << typeName(type) << ", index: " << index
      << ", layout: " << (layout ? layout->description() : "(null)") << ">";
    return s.str();
}

// The indexes still count the batch's other changes, so this selection cannot be applied on its
// own.
std::vector<QVBatchLayoutUpdateItem> QVBatchLayoutUpdateInfo::replacingItems() const {
    std::vector<QVBatchLayoutUpdateItem> out;
    for (const auto& i : items_)
        if (i.type == QVBatchLayoutUpdateType::Replace) out.push_back(i);
    return out;
}

std::string QVBatchLayoutUpdateInfo::description() const {
    std::ostringstream s;
    s << "<QVBatchLayoutUpdateInfo animated: " << animated_ << ", needsScrollToBottom: " << needsScrollToBottom_
      << ", delayAfter: " << delayAfter_ << ", items: [";
    for (size_t i = 0; i < items_.size(); ++i) s << (i ? ", " : "") << items_[i].description();
    s << "]>";
    return s.str();
}

// Finds the live row at a position, or registers one the batch had not touched yet. Dead rows are
// skipped because their position is no longer updated. The reference holds only until the next
// push_back on rows_.
QVBatchLayoutUpdateInfo::Row& QVBatchLayoutUpdateInfo::rowAt(std::int64_t position) {
    for (auto& r : rows_)
        if (r.alive && r.position == position) return r;
    rows_.push_back({nextRow_++, position, true, false});
    return rows_.back();
}

void QVBatchLayoutUpdateInfo::addUpdateOfType(QVBatchLayoutUpdateType type, std::shared_ptr<CellLayout> layout,
                                              std::int64_t index) {
    using T = QVBatchLayoutUpdateType;
    switch (type) {
        case T::Insert: {
            // Known rows move before the new one is added, or it would move itself. Rows at 2 and
            // 5 become 3 and 6 when one is inserted at 2.
            for (auto& r : rows_)
                if (r.alive && r.position >= index) ++r.position;
            const long id = nextRow_++;
            rows_.push_back({id, index, true, true});
            items_.push_back({type, index, std::move(layout)});
            itemRows_.push_back(id);
            return;
        }
        case T::Replace: {
            // A replacement stays an item of its own even for a row inserted in this batch; only
            // updates fold into an insertion.
            const long id = rowAt(index).id;
            items_.push_back({type, index, std::move(layout)});
            itemRows_.push_back(id);
            return;
        }
        case T::Update: {
            const Row row = rowAt(index);
            // Example: insert A at 3, insert B at 0, then update 4. B moved A's row to 4, so the
            // update changes the layout of the first item, which stays an insertion at 3.
            if (row.insertedHere) {
                // The row is not shown yet: it is simply inserted with its newest layout.
                for (size_t i = 0; i < items_.size(); ++i)
                    if (itemRows_[i] == row.id && items_[i].type == T::Insert) {
                        items_[i].layout = std::move(layout);
                        return;
                    }
            }
            items_.push_back({type, index, std::move(layout)});
            itemRows_.push_back(row.id);
            return;
        }
        case T::Delete: {
            Row& row = rowAt(index);
            const long id = row.id;
            const bool inserted = row.insertedHere;
            // From here rowAt() passes over this row and finds the one that moves up to its
            // position.
            row.alive = false;
            for (auto& r : rows_)
                if (r.alive && r.position > index) --r.position;
            if (inserted) {
                removeInsertedRow(id);  // never shown
                return;
            }
            // Changes of a row that goes away are moot; updates do not move other rows.
            for (size_t i = items_.size(); i-- > 0;)
                if (itemRows_[i] == id) {
                    // Both vectors lose the same slot, and the walk runs backwards so that an
                    // erase does not shift slots still to be visited.
                    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
                    itemRows_.erase(itemRows_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            items_.push_back({type, index, nullptr});
            itemRows_.push_back(id);
            return;
        }
    }
}

// Takes an insertion and the later changes of that row out of the batch, as if the row had never
// been there. Example: insert at 2, insert at 5, delete 2 leaves one insertion, at 4.
void QVBatchLayoutUpdateInfo::removeInsertedRow(long id) {
    using T = QVBatchLayoutUpdateType;
    size_t k = 0;
    while (k < items_.size() && !(itemRows_[k] == id && items_[k].type == T::Insert)) ++k;
    if (k == items_.size()) return;
    // Later changes were recorded against a list that held the row at `p`: take it out of their indexes.
    std::int64_t p = items_[k].index;
    std::vector<bool> drop(items_.size(), false);
    drop[k] = true;
    for (size_t j = k + 1; j < items_.size(); ++j) {
        auto& it = items_[j];
        if (itemRows_[j] == id) {
            drop[j] = true;
            continue;
        }
        // p follows the removed row through the later changes: an insertion at or before it pushes
        // it on by one, a deletion before it pulls it back. Those keep their index; changes after
        // it lose one.
        switch (it.type) {
            case T::Insert:
                if (it.index <= p)
                    ++p;
                else
                    --it.index;
                break;
            case T::Delete:
                if (it.index < p)
                    --p;
                else
                    --it.index;
                break;
            case T::Update:
            case T::Replace:
                if (it.index > p) --it.index;
                break;
        }
    }
    std::vector<QVBatchLayoutUpdateItem> items;
    std::vector<long> rows;
    for (size_t j = 0; j < items_.size(); ++j)
        if (!drop[j]) {
            items.push_back(std::move(items_[j]));
            rows.push_back(itemRows_[j]);
        }
    items_ = std::move(items);
    itemRows_ = std::move(rows);
}

// reset() creates the first record, which the setters dereference without a check.
QVBatchLayoutUpdate::QVBatchLayoutUpdate(std::weak_ptr<QVBatchLayoutUpdateDelegate> delegate) {
    reset();
    delegate_ = std::move(delegate);
}

// Drops the recorded changes and open transactions without calling any handler; the delegate
// stays.
void QVBatchLayoutUpdate::reset() {
    std::lock_guard lock(mutex_);
    transactionCounter_ = 0;
    completionHandler_ = nullptr;
    updateInfo_ = std::make_shared<QVBatchLayoutUpdateInfo>();
}

bool QVBatchLayoutUpdate::isInTransaction() const {
    std::lock_guard lock(mutex_);
    return transactionCounter_ != 0;
}

void QVBatchLayoutUpdate::begin() {
    std::lock_guard lock(mutex_);
    ++transactionCounter_;
}

unsigned QVBatchLayoutUpdate::transactionCounter() const {
    std::lock_guard lock(mutex_);
    return transactionCounter_;
}

void QVBatchLayoutUpdate::setDelegate(std::weak_ptr<QVBatchLayoutUpdateDelegate> d) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(d);
}

void QVBatchLayoutUpdate::commitWithCompletionHandler(std::function<void(bool)> handler) {
    std::shared_ptr<QVBatchLayoutUpdateInfo> info;
    std::weak_ptr<QVBatchLayoutUpdateDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Begin, begin, commit, commit counts 1, 2, 1, 0, and only the last commit gets past both
        // checks. Returning at zero also keeps the unsigned counter from wrapping.
        if (transactionCounter_ == 0) return;
        if (--transactionCounter_ > 0) return;
        // The record is swapped under the lock, so changes added from now on go to the next batch
        // and the posted one stays as it was.
        info = updateInfo_;
        delegate = delegate_;
        transactionCounter_ = 0;
        completionHandler_ = nullptr;
        updateInfo_ = std::make_shared<QVBatchLayoutUpdateInfo>();
    }
    // The engine may be gone by the time the main queue runs this; the record travels on its own.
    // Without a delegate nothing is shown, but the handler still hears of it (finished false), so
    // whoever waits for the batch (the chat screen's serial layout queue) never stalls.
    std::weak_ptr<QVBatchLayoutUpdate> self = weak_from_this();
    dispatch::mainQueue()->async([self, info, delegate, handler = std::move(handler)] {
        auto d = delegate.lock();
        auto engine = self.lock();
        if (!d || !engine) {
            if (handler) handler(false);
            return;
        }
        d->batchLayoutUpdate(*engine, info, [handler](bool finished) {
            if (handler) handler(finished);
        });
    });
}

void QVBatchLayoutUpdate::setAnimated() {
    std::lock_guard lock(mutex_);
    updateInfo_->setAnimated(true);
}

void QVBatchLayoutUpdate::setNeedsScrollToBottom() {
    std::lock_guard lock(mutex_);
    updateInfo_->setNeedsScrollToBottom(true);
}

void QVBatchLayoutUpdate::setDelayAfter(double seconds) {
    std::lock_guard lock(mutex_);
    updateInfo_->setDelayAfter(seconds);
}

// The counter is not checked: a change made outside a transaction waits in the record for the next
// delivering commit, unless reset() drops it.
void QVBatchLayoutUpdate::addUpdate(QVBatchLayoutUpdateType type, std::shared_ptr<CellLayout> layout,
                                    std::int64_t index) {
    std::lock_guard lock(mutex_);
    updateInfo_->addUpdateOfType(type, std::move(layout), index);
}

void QVBatchLayoutUpdate::insertLayout(std::shared_ptr<CellLayout> l, std::int64_t i) {
    addUpdate(QVBatchLayoutUpdateType::Insert, std::move(l), i);
}
void QVBatchLayoutUpdate::updateLayout(std::shared_ptr<CellLayout> l, std::int64_t i) {
    addUpdate(QVBatchLayoutUpdateType::Update, std::move(l), i);
}
void QVBatchLayoutUpdate::replaceLayout(std::shared_ptr<CellLayout> l, std::int64_t i) {
    addUpdate(QVBatchLayoutUpdateType::Replace, std::move(l), i);
}
void QVBatchLayoutUpdate::deleteLayoutAtIndex(std::int64_t i) {
    addUpdate(QVBatchLayoutUpdateType::Delete, nullptr, i);
}

}  // namespace qv
