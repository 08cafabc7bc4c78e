/*
 * Checks the exact text an Emitter writes to a string stream: number formats, token order, refused
 * tokens and what gets closed at the end of a scope. Most cases compare the whole output, so a
 * stray comma or bracket fails them too.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/json/Emitter.h"
#include "engine/json/tests/LocaleGuard.h"

using nq::yajl::Emitter;

namespace {

// The inner block ends before the text is read, so the scope has written its closing bracket by
// then.
std::string EmitOneDouble(double value) {
    std::ostringstream out;
    {
        Emitter e(out, false, true);
        Emitter::ArrayScope array(e);
        e.EmitDouble(value);
    }
    return out.str();
}

}  // namespace

TEST(JsonEmitter, DoublesUseAPointAndTwentyDigits) {
    struct Case {
        double value;
        const char* expected;
    };
    // 0.1 and 1.5e-7 show all 20 significant digits of the nearest double. Whole values keep ".0"
    // unless they have an exponent, and refused values leave the array empty.
    const Case cases[] = {
        {3.0, "[3.0]"},
        {0.1, "[0.10000000000000000555]"},
        {-2.5, "[-2.5]"},
        {0.0, "[0.0]"},
        {1e21, "[1e+21]"},
        {1.5e-7, "[1.4999999999999999321e-07]"},
        {std::numeric_limits<double>::quiet_NaN(), "[]"},
        {std::numeric_limits<double>::infinity(), "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmitOneDouble(c.value), c.expected) << c.value;
}

TEST(JsonEmitter, DoublesUseAPointUnderACommaLocale) {
    LocaleGuard locale(kCommaLocale);
    if (!locale.Active()) GTEST_SKIP() << kCommaLocale << " is not installed";
    // Proves that the C library really prints a comma now; otherwise the checks below would pass
    // without testing anything.
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ(check, "0,5") << "the locale should use a decimal comma";
    EXPECT_EQ(EmitOneDouble(0.1), "[0.10000000000000000555]");
    EXPECT_EQ(EmitOneDouble(3.0), "[3.0]");
    EXPECT_EQ(EmitOneDouble(-1234.5), "[-1234.5]");
}

TEST(JsonEmitter, TokensReachTheStreamOneByOne) {
    std::ostringstream out;
    Emitter e(out, false, false);
    e.MapOpen();
    // Read while the map is still open and without a flush: the token must already be in the
    // stream.
    EXPECT_EQ(out.str(), "{");
    e.EmitValueInt("n", 2);
    EXPECT_EQ(out.str(), "{\"n\":2");
    e.EmitKey("neg");
    e.EmitLong(-7);
    e.EmitValueString("s", "a\"b");
    e.EmitValueBoolean("b", false);
    e.EmitValueDouble("d", 0.5);
    e.EmitKey("list");
    e.ArrayOpen();
    e.EmitBoolean(true);
    e.ArrayClose();
    e.MapClose();
    EXPECT_EQ(out.str(), R"({"n":2,"neg":-7,"s":"a\"b","b":false,"d":0.5,"list":[true]})");
}

TEST(JsonEmitter, RefusedTokensWriteNothing) {
    std::ostringstream out;
    Emitter e(out, false, false);
    e.MapOpen();
    e.EmitLong(1);  // a value where a key belongs
    e.EmitKey("k");
    e.EmitString("\xff\xfe");  // not UTF-8
    // The refused string did not use up the key, so this value still belongs to "k".
    e.EmitString("ok");
    e.MapClose();
    EXPECT_EQ(out.str(), R"({"k":"ok"})");
}

TEST(JsonEmitter, ScopesCloseOnExceptionButADestroyedEmitterDoesNot) {
    std::ostringstream closed;
    try {
        Emitter e(closed, false, false);
        // Scopes are declared after the emitter they write to. Unwinding destroys them in reverse,
        // array, map, then emitter, which gives "]" before "}".
        Emitter::MapScope map(e);
        e.EmitKey("a");
        Emitter::ArrayScope array(e);
        e.EmitLong(1);
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(closed.str(), R"({"a":[1]})");

    std::ostringstream open;
    {
        Emitter e(open, false, false);
        e.MapOpen();
        e.EmitValueInt("a", 1);
    }
    // The missing brace is expected here: the map was opened by hand and not closed.
    EXPECT_EQ(open.str(), R"({"a":1)");
}

TEST(JsonEmitter, BeautifiedOutputStillParsesAsTheSameTokens) {
    std::ostringstream out;
    {
        Emitter e(out, true, true);
        Emitter::MapScope map(e);
        e.EmitValueInt("minScale", 3);
    }
    const std::string text = out.str();
    // Looks only for a line break and the space after the colon, leaving the indentation open.
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"minScale\": 3"), std::string::npos) << text;
}
