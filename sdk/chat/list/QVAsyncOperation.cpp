/*
 * Runs the block with a shared handle it finishes through done().
 */
#include "sdk/chat/list/QVAsyncOperation.h"

namespace qv {

void QVAsyncOperation::main() {
    if (!block_) {
        done();
        return;
    }
    block_(std::static_pointer_cast<QVAsyncOperation>(shared_from_this()));
}

}  // namespace qv
