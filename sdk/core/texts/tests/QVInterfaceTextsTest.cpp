/*
 * Runs the interface texts against a real store in a temporary directory, filled with service
 * frames through the message handler. Each test gets a new store and a new QVInterfaceTexts, whose
 * language comes from a field that the test can change between lookups. Store work ends on other
 * queues, so the tests spin the run loop until an atomic flag set by a callback turns true, and
 * only then look at the results.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dispatch/TestRunLoop.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/texts/QVInterfaceTexts.h"

namespace {

std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class QVInterfaceTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; what an earlier run left
        // under the same id is removed first.
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("texts-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        ASSERT_FALSE(manager_->loadStoredData());
        // The provider reads language_ at each lookup, so assigning the field is enough to switch
        // language.
        texts_ = std::make_unique<QVInterfaceTexts>(
            manager_, [this] { return language_; }, [] { return "en_US"; });
    }
    void TearDown() override {
        // The texts go first, then queued blocks get to run, and only after that are the store and
        // its directory removed.
        texts_.reset();
        loop_.runUntilIdle();
        manager_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Stores a frame through the message handler, as the session does.
    void receive(const std::string& frame) {
        auto handler = QVSocketMessageHandler::initWithMos(manager_->mappingStore());
        handler->handle(frame);
        std::atomic<bool> done{false};
        // A marker queued behind the frame's work: once it has run, the frame has been handled,
        // provided the queue runs its blocks in order.
        handler->operationQueue()->async([&] { done = true; });
        ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }));
    }

    dispatch::TestRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
    std::unique_ptr<QVInterfaceTexts> texts_;
    std::string language_ = "en";
};

TEST_F(QVInterfaceTextsTest, LookupPrecedenceServerThenHostThenBuiltIn) {
    receive(fixtureText("login_info.json"));
    std::vector<std::string> asked;
    texts_->setOnMissedLocalizedText(
        [&](const std::string& key, const std::string& lang, const std::string& locale) -> std::optional<std::string> {
            asked.push_back(key + "/" + lang + "/" + locale);
            // The host also offers a text for "state_connecting", which must not show, since the
            // service's table has that key.
            if (key == "host_key" || key == "state_connecting") return "from host";
            return std::nullopt;
        });
    struct Case {
        const char* language;
        const char* key;
        std::optional<std::string> expected;
    };
    const Case withHost[] = {
        {"en", "state_connecting", "Server connecting"},  // the service's table wins over the host
        {"en", "close_button_text", "Done"},
        {"de", "host_key", "from host"},
        {"ru", "state_waiting_for_network", "Ожидание сети..."},
        {"en", "nowhere", std::nullopt},
    };
    for (const auto& c : withHost) {
        language_ = c.language;
        EXPECT_EQ(texts_->stringForKey(c.key), c.expected) << c.key;
    }
    // Only keys absent from the service's table reach the host, with the language and locale of
    // that lookup; "state_connecting" and "close_button_text" are therefore not in the list.
    EXPECT_EQ(asked, (std::vector<std::string>{"host_key/de/en_US", "state_waiting_for_network/ru/en_US",
                                               "nowhere/en/en_US"}));

    // Without the service's text and without a callback, the built-in table by language.
    texts_->setOnMissedLocalizedText({});
    manager_->clearStoredDataAndReload();  // the cached record loses its context and is read anew
    // "de" has no built-in table and falls back to English, while "close_button_text" is in
    // neither built-in language and gives none.
    const Case builtIn[] = {
        {"de", "state_connecting", "Connecting..."},
        {"ru", "state_connecting", "Подключение..."},
        {"en", "close_button_text", std::nullopt},
    };
    for (const auto& c : builtIn) {
        language_ = c.language;
        EXPECT_EQ(texts_->stringForKey(c.key), c.expected) << c.language << " " << c.key;
    }
}

TEST_F(QVInterfaceTextsTest, ALaterLoginInformationReplacesTheTexts) {
    receive(fixtureText("login_info.json"));
    // This lookup also fills the record cache, so the second expectation shows that the cache does
    // not hide a later frame.
    EXPECT_EQ(texts_->stringForKey("close_button_text"), "Done");
    // In the raw string \n is a JSON escape; parsing turns it into the real line break expected
    // below.
    receive(R"({"method":"loginInfo","result":{"applicant":{"id":"applicant-7"},
               "config":{"MOBILE_INTERFACE_MESSAGES":{"close_button_text":"Close\nnow"}}}})");
    EXPECT_EQ(texts_->stringForKey("close_button_text"), "Close\nnow");
}

TEST_F(QVInterfaceTextsTest, PickerSectionsSortCaseSensitively) {
    using Sections = std::vector<QVSectionModel>;
    struct Case {
        nlohmann::json table;
        Sections expected;
    };
    // In the second case the empty name and the number 5 drop out. "А" (0xD0 0x90) and "Р" (0xD0
    // 0xA0) share their first byte, so a letter cut after one byte would merge the two sections.
    const Case cases[] = {
        {{{"k1", "Beta"}, {"k2", "alpha"}, {"k3", "Bravo"}},
         {QVSectionModel("B", {{"k1", "Beta"}, {"k3", "Bravo"}}), QVSectionModel("a", {{"k2", "alpha"}})}},
        {{{"r", "Россия"}, {"e", ""}, {"a", "Австрия"}, {"n", 5}},
         {QVSectionModel("А", {{"a", "Австрия"}}), QVSectionModel("Р", {{"r", "Россия"}})}},
        {nlohmann::json::object(), {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(QVInterfaceTexts::sectionsForTable(c.table), c.expected) << c.table.dump();
}

TEST_F(QVInterfaceTextsTest, PickerModelComesFromTheScenariosTable) {
    receive(fixtureText("login_info.json"));
    receive(fixtureText("action_with_scenarios.json"));
    std::shared_ptr<QVPickerScenario> scenario;
    OCDRequestBuilder b(QVPickerScenario::entityName());
    b.synchronously(true);
    manager_->selectBG(b, [&](const OCDObjects& o, const OCDError&) { scenario = qv_cast<QVPickerScenario>(o.at(0)); });
    ASSERT_TRUE(scenario);
    std::atomic<bool> got{false};
    std::vector<QVSectionModel> sections;
    auto d = texts_->getModelForPicking(scenario).subscribeNext([&](const std::vector<QVSectionModel>& s) {
        // Stored before the flag is raised, so the test thread sees the complete sections once it
        // sees got.
        sections = s;
        got = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return got.load(); }));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name(), "B");
    EXPECT_EQ(sections[1].cellModels(), std::vector<QVCellModel>{QVCellModel("k2", "alpha")});

    // Lowered again, or the next wait would end at once with the two sections of the first request
    // still in place.
    got = false;
    auto none = texts_->getModelForPicking(nullptr).subscribeNext([&](const std::vector<QVSectionModel>& s) {
        sections = s;
        got = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return got.load(); }));
    EXPECT_TRUE(sections.empty());
}

TEST_F(QVInterfaceTextsTest, ApplicantNameIsKeptInTheStore) {
    std::atomic<bool> created{false};
    // setApplicantName() only updates an existing record, so one is created and waited for first.
    manager_->createBG(
        QVApplicant::entityName(),
        [](const store::ManagedObjectPtr& o) { qv_cast<QVApplicant>(o)->setApplicantID("a"); },
        [&](const store::ManagedObjectPtr&, const OCDError&) { created = true; });
    ASSERT_TRUE(loop_.runUntil([&] { return created.load(); }));
    auto read = [&] {
        std::atomic<bool> done{false};
        // Tells a callback that never ran from one that reported an empty name.
        std::string name = "unset";
        texts_->applicantName([&](const std::string& n) {
            name = n;
            done = true;
        });
        EXPECT_TRUE(loop_.runUntil([&] { return done.load(); }));
        return name;
    };
    EXPECT_EQ(read(), "");
    texts_->setApplicantName("Ann Lee");
    loop_.runUntilIdle();
    // The update runs on a background context; the read after it sees the saved name.
    std::string name;
    // setApplicantName() reports no completion to wait for, so the name is read again, up to 100
    // times, until it shows.
    for (int i = 0; i < 100 && name != "Ann Lee"; ++i) name = read();
    EXPECT_EQ(name, "Ann Lee");
}

}  // namespace
