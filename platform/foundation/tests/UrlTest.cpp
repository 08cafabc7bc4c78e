/*
 * Checks how Url parses, refuses, compares, builds, resolves and percent-codes text, mostly by
 * walking a table of inputs with their expected results. The tests share no state, so they can run
 * in any order and a new case is one more row. Apart from the parsing and refusal tests, inputs
 * are dereferenced as soon as they are parsed, so texts added there must be well-formed.
 */
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOrigin.h"

#include <gtest/gtest.h>

using foundation::Url;

TEST(Url, ParsesParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* query;
    };
    // The host is expected in lower case and without the brackets of an IPv6 address, while the
    // path keeps its percent codes. A port that the text leaves out stays empty instead of turning
    // into the scheme's default.
    const Case cases[] = {
        {"https://Example.COM/api/ws", "https", "example.com", std::nullopt, "/api/ws", ""},
        {"ws://127.0.0.1:8080/api/ws?x=1&y=2", "ws", "127.0.0.1", 8080, "/api/ws", "x=1&y=2"},
        {"http://[::1]:9/", "http", "::1", 9, "/", ""},
        {"http://user:pw@host", "http", "host", std::nullopt, "", ""},
        {"file:///tmp/a%20b.txt", "file", "", std::nullopt, "/tmp/a%20b.txt", ""},
        {"mailto:someone@example.com", "mailto", "", std::nullopt, "someone@example.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        // This has to be an ASSERT: the lines below read through url, which must hold a value by
        // then.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
    }
    EXPECT_EQ(Url::parse("http://user:pw@host")->user(), "user");
    // filePath() decodes what path() leaves coded, so %20 becomes a blank here.
    EXPECT_EQ(Url::parse("file:///tmp/a%20b.txt")->filePath(), "/tmp/a b.txt");
}

TEST(Url, RefusesMalformedText) {
    // An http URL needs a host, although file: above is accepted without one. 99999 exceeds the
    // largest port, 65535, and the last text never closes its bracket.
    for (const char* text : {"", "no-scheme", "://x", "1http://x", "http://", "http://host:99999/", "http://host:12a/",
                             "http://ho st/", "http://host/\n", "http://[::1/"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(Url, SameOriginTakesSchemeHostAndEffectivePort) {
    const auto service = *Url::parse("https://Svc.Example/api/");
    struct Case {
        const char* link;
        bool same;
    };
    // An explicit :443 equals the https default, so it matches. wss has the same default port yet
    // differs by scheme, and svc.example.evil would pass if hosts were compared only by prefix.
    const Case cases[] = {
        {"https://svc.example/files/1", true}, {"https://SVC.EXAMPLE:443/x", true},
        {"http://svc.example/files/1", false}, {"https://svc.example:8443/x", false},
        {"https://svc.example.evil/x", false}, {"https://other.example/x", false},
        {"wss://svc.example/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameOrigin(service, *Url::parse(c.link)), c.same) << c.link;
    EXPECT_TRUE(sameOrigin(*Url::parse("http://h:8080/a"), *Url::parse("http://H:8080/b")));
    EXPECT_FALSE(sameOrigin(*Url::parse("http://h:8080/a"), *Url::parse("http://h/b")));
    // File URLs have no host to share, so even two equal ones do not count as the same origin.
    EXPECT_FALSE(sameOrigin(Url::fileUrl("/tmp/a"), Url::fileUrl("/tmp/a")));
}

TEST(Url, RoundTripsAndBuilds) {
    // The :80 must survive although it is the http default: string() gives back what was written.
    for (const char* text : {"https://h.example/a/b?c=d#f", "ws://127.0.0.1:1234/api/ws", "http://[::1]:80/x"}) {
        EXPECT_EQ(Url::parse(text)->string(), text);
    }
    // The path is passed without a leading slash, and make() is expected to add it.
    const auto built = Url::make("wss", "svc.example", 8443, "api/ws");
    EXPECT_EQ(built.string(), "wss://svc.example:8443/api/ws");
    EXPECT_EQ(built.hostAndPort(), "svc.example:8443");
    EXPECT_EQ(Url::make("http", "h").effectivePort(), 80);
    EXPECT_EQ(Url::make("wss", "h").effectivePort(), 443);
    // The & inside the value must be coded as %26, or queryItems() would split the pair there. An
    // empty value still keeps its equals sign.
    const auto q = Url::make("http", "h", std::nullopt, "/p").withQueryItems({{"a b", "c&d"}, {"e", ""}});
    EXPECT_EQ(q.string(), "http://h/p?a%20b=c%26d&e=");
    EXPECT_EQ(q.requestTarget(), "/p?a%20b=c%26d&e=");
    const std::vector<Url::QueryItem> expected{{"a b", "c&d"}, {"e", ""}};
    EXPECT_EQ(q.queryItems(), expected);
    // A slash within a component is coded, so "a/b" stays one path segment.
    EXPECT_EQ(Url::make("http", "h", std::nullopt, "/files/").appendingPathComponent("a/b").string(),
              "http://h/files/a%2Fb");
}

TEST(Url, ResolvesReferencesAgainstABase) {
    const auto base = *Url::parse("https://svc.example/api/v1/");
    struct Case {
        const char* ref;
        const char* expected;
    };
    // The base ends in a slash, so a relative reference goes below v1, and "../" removes v1
    // itself.
    const Case cases[] = {
        {"config/ui", "https://svc.example/api/v1/config/ui"}, {"/log/", "https://svc.example/log/"},
        {"../x?q=1", "https://svc.example/api/x?q=1"},         {"?q=2", "https://svc.example/api/v1/?q=2"},
        {"//other.example/p", "https://other.example/p"},      {"http://abs.example/z", "http://abs.example/z"},
    };
    for (const auto& c : cases) {
        const auto r = base.resolving(c.ref);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->string(), c.expected) << c.ref;
    }
    EXPECT_EQ(Url::parse("https://svc.example")->resolving("config/ui")->string(), "https://svc.example/config/ui");
}

TEST(Url, PercentCoding) {
    // The ü is two bytes in UTF-8, C3 and BC, and each is coded by itself.
    EXPECT_EQ(Url::percentEncode("a b/c~ü"), "a%20b%2Fc~%C3%BC");
    EXPECT_EQ(Url::percentEncode("a/b", "/"), "a/b");
    EXPECT_EQ(Url::percentDecode("a%20b%2fc%C3%BC"), "a b/cü");
    EXPECT_EQ(Url::percentDecode("100%"), "100%");  // a stray '%' stays
    EXPECT_EQ(Url::percentDecode("%4"), "%4");
}
