#pragma once
// An operation that stays executing after its start until its own work calls done(), now or
// later and from any thread; on a one-at-a-time queue the next operation waits until then.
#include <functional>
#include <memory>

#include "platform/dispatch/Operation.h"

namespace qv {

class QVAsyncOperation : public dispatch::Operation {
public:
    using Block = std::function<void(const std::shared_ptr<QVAsyncOperation>& operation)>;

    static std::shared_ptr<QVAsyncOperation> operationWithBlock(Block block) {
        return std::make_shared<QVAsyncOperation>(std::move(block));
    }
    explicit QVAsyncOperation(Block block) : dispatch::Operation(true), block_(std::move(block)) {}

    // Executing ends, then finished begins; a finished operation stays finished.
    void done() { finish(); }

protected:
    // On the queue's thread; without a block the operation is done at once.
    void main() override;

private:
    Block block_;
};

}  // namespace qv
