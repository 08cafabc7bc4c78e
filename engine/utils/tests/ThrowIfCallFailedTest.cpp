#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/utils/ThrowIfCallFailed.h"

namespace {

int Status(int s) { return s; }

std::string MessageOf(int status, const char* extra) {
    try {
        nq::utils::ThrowIfCallFailed(status, "Status(s)", extra);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(ThrowIfCallFailed, NonNegativeStatusPasses) {
    EXPECT_EQ(nq::utils::ThrowIfCallFailed(0, "f()"), 0);
    EXPECT_EQ(nq::utils::ThrowIfCallFailed(7, "f()"), 7);
}

TEST(ThrowIfCallFailed, MessageNamesCallCallerLineAndStatus) {
    struct Case {
        int status;
        const char* extra;
        const char* expected_tail;
    };
    const Case cases[] = {
        {-1, "", "failed with error BAD_ARGS"},
        {-2, "", "failed with error NO_MEMORY"},
        {-3, "", "failed with error NOT_IMPLEMENTED"},
        {-4, "", "failed with error INTERNAL_ERROR"},
        {-5, "", "failed with error FILE_ERROR"},
        {-6, "", "failed with error NOT_SUPPORTED"},
        {-7, "", "failed with error BAD_STATE"},
        {-8, "", "failed with error NO_SENSE"},
        {-9, "", "failed with error UKNOWN_ERROR_CODE"},
        {-100, "", "failed with error UKNOWN_ERROR_CODE"},
        {-5, "while reading x.jpg", "failed with error FILE_ERROR. Extra info: while reading x.jpg"},
    };
    for (const auto& c : cases) {
        const std::string message = MessageOf(c.status, c.extra);
        EXPECT_EQ(message.rfind("Call of [Status(s)] from [", 0), 0u) << message;
        // The function as the compiler spells it ("const char*" or "const char *").
        EXPECT_NE(message.find("MessageOf(int, const char"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with(c.expected_tail)) << message;
    }
}

TEST(ThrowIfCallFailed, MacroUsesTheCallTextAndTheCallersLine) {
    const int line = __LINE__ + 2;
    try {
        NQ_THROW_IF_CALL_FAILED(Status(-2), "extra");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string expected_head = "Call of [Status(-2)] from [";
        const std::string expected_tail =
            ":" + std::to_string(line) + "] failed with error NO_MEMORY. Extra info: extra";
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(expected_head, 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(expected_tail)) << message;
        EXPECT_NE(message.find("TestBody()"), std::string::npos) << message;
    }
    EXPECT_EQ(NQ_THROW_IF_CALL_FAILED(Status(3)), 3);
}
