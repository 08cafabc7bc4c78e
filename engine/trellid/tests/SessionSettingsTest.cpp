/*
 * Pins down how document type masks match, and how session settings keep modes, enabled types,
 * fields and options. Masks given to the settings are resolved against the types supported in each
 * mode, and the getters then report the lists of the current mode. Modes must therefore be made
 * available before types are added or a mode is selected. The remaining tests check that copies
 * share nothing and that a session state reports its fields by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/trellid/detail/BruteForceDocumentTypeMatcher.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionStateImpl.h"

namespace nq::trellid {
namespace {

using Strings = std::vector<std::string>;

// Settings as the engine fills its template.
SessionSettingsImpl EngineSettings() {
    SessionSettingsImpl settings;
    // The order matters: selecting a mode that is not available throws, and so does adding types
    // to an unknown mode.
    settings.SetAvailableModes({"default"});
    settings.SetCurrentMode("default");
    settings.AddSupportedDocumentTypes("default", {"document"});
    return settings;
}

// Catches just std::invalid_argument; another exception type leaves the function and fails the
// test. The marker returned after a normal call equals no expected text.
std::string InvalidArgumentText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no std::invalid_argument>";
}

TEST(DocumentTypeMatcher, MatchesMasksAgainstTypeNames) {
    struct Case {
        std::string mask;
        std::string type;
        bool matches;
    };
    // Matching is case-sensitive and covers the whole name. A leading or inner asterisk may stand
    // for nothing, so "*ab" and "a*b" both match "ab", but a trailing one needs at least one
    // character, so "ab*" does not, nor does "*" match an empty name. In "acb" no "c" follows the
    // "b", so "a*b*c" fails.
    const Case cases[] = {
        {"doc*", "document", true},
        {"*ment", "document", true},
        {"d*t", "document", true},
        {"*cum*", "document", true},
        {"*", "document", true},
        {"**", "document", true},
        {"Document", "document", false},
        {"document", "document", true},
        {"document", "documents", false},
        {"document", "documen", false},
        {"d*x", "document", false},
        {"*ab", "ab", true},
        {"a*b", "ab", true},
        {"ab*", "ab", false},
        {"*", "", false},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
    };
    for (const auto& c : cases) {
        const auto matcher = AbstractDocumentTypeMatcher::Create(c.mask);
        EXPECT_EQ(matcher->Matches(c.type), c.matches) << "mask '" << c.mask << "' type '" << c.type << "'";
    }
}

TEST(DocumentTypeMatcher, RefusesLongMasksAndMoreThanTwoAsterisks) {
    // Thirty characters is the longest accepted mask; the next one up must be refused with its
    // text and length in the message.
    EXPECT_NO_THROW(BruteForceDocumentTypeMatcher(std::string(30, 'a')));
    const std::string mask31(31, 'a');
    EXPECT_EQ(InvalidArgumentText([&] { BruteForceDocumentTypeMatcher m(mask31); }),
              "Document type expression length greater than 30 is not supported. Passed " + mask31 + " of length 31");
    EXPECT_EQ(InvalidArgumentText([] { BruteForceDocumentTypeMatcher m("*c*n*"); }),
              "Document type expression with asterisk (*) count more than 2 is not supported. Passed *c*n* with 3 "
              "asterisks.");
    // Length is checked before the asterisks.
    const std::string long_stars(31, '*');
    EXPECT_NE(InvalidArgumentText([&] { BruteForceDocumentTypeMatcher m(long_stars); }).find("of length 31"),
              std::string::npos);
}

TEST(SessionSettings, MasksEnableAndRemoveTypesOnce) {
    auto settings = EngineSettings();
    settings.SetEnabledDocumentTypes({"*"});
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"});
    settings.RemoveEnabledDocumentTypes("*");
    EXPECT_TRUE(settings.GetEnabledDocumentTypes().empty());

    // Each call replaces the earlier list, so a mask that matched nothing would show up as an
    // empty list and not be hidden by the previous round.
    for (const char* mask : {"doc*", "*ment", "d*t", "*cum*"}) {
        settings.SetEnabledDocumentTypes({mask});
        EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"}) << mask;
    }
    // A mask that matches no supported type is no error; it simply leaves nothing enabled.
    settings.SetEnabledDocumentTypes({"Document"});
    EXPECT_TRUE(settings.GetEnabledDocumentTypes().empty());

    settings.AddEnabledDocumentTypes("document");
    settings.AddEnabledDocumentTypes("document");
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"});

    // Three asterisks are over the limit, and the refused call must leave the list as it was.
    EXPECT_THROW(settings.AddEnabledDocumentTypes("*c*n*"), std::invalid_argument);
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"});
}

TEST(SessionSettings, EnabledListsStaySortedAcrossGroupsAndModes) {
    SessionSettingsImpl settings;
    settings.SetAvailableModes({"b", "a"});
    settings.SetCurrentMode("b");
    settings.AddSupportedDocumentTypes("b", {"zeta", "alpha"});
    settings.AddSupportedDocumentTypes("b", {"alpha", "mid"});
    settings.AddSupportedDocumentTypes("a", {"alpha"});
    // Masks apply to every mode, not just the current one. In mode "b", "*a" picks "zeta" and
    // "alpha", and "alpha" is reported once although two groups list it.
    settings.SetEnabledDocumentTypes({"*a", "mid"});
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), (Strings{"alpha", "mid", "zeta"}));
    settings.SetCurrentMode("a");
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"alpha"});

    // An invalid mask stops the call after the lists were emptied and earlier masks applied.
    EXPECT_THROW(settings.SetEnabledDocumentTypes({"mid", "***", "alpha"}), std::invalid_argument);
    // Mode "a" does not support "mid", and the mask for "alpha" came after the invalid one, so
    // this list stays empty. Mode "b" keeps the "mid" applied before the failure.
    EXPECT_TRUE(settings.GetEnabledDocumentTypes().empty());
    settings.SetCurrentMode("b");
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"mid"});

    EXPECT_THROW(settings.AddSupportedDocumentTypes("c", {"x"}), std::out_of_range);
}

TEST(SessionSettings, ModesOptionsAndFieldsFailWithTheirTexts) {
    auto settings = EngineSettings();
    // Mode names are case-sensitive, and a refused change must keep the current mode.
    EXPECT_EQ(InvalidArgumentText([&] { settings.SetCurrentMode("Default"); }),
              "Cannot set mode Default - not available");
    EXPECT_EQ(settings.GetCurrentMode(), "default");

    EXPECT_EQ(InvalidArgumentText([&] { settings.GetSupportedFieldNames("document"); }),
              "GetSupportedFieldNames: invalid document type - document");
    // These settings hold no field lists for "document", so the three edits are ignored and must
    // not create an entry.
    settings.EnableField("document", "name");
    settings.SetEnabledFields("document", {"a", "b"});
    settings.DisableField("document", "a");
    EXPECT_TRUE(settings.GetEnabledFieldNames().empty());

    settings.SetOption("common.sessionTimeout", "5");
    settings.SetOption("common.sessionTimeout", "500");
    settings.SetOption("a", "1");
    EXPECT_EQ(settings.GetOption("common.sessionTimeout"), "500");
    // Setting an option twice overwrites its value and lists its name once; the names come back
    // sorted, not in the order they were set.
    EXPECT_EQ(settings.GetOptionNames(), (Strings{"a", "common.sessionTimeout"}));
    settings.RemoveOption("a");
    EXPECT_FALSE(settings.HasOption("a"));
    EXPECT_EQ(InvalidArgumentText([&] { settings.RemoveOption("a"); }), "SessionSettings: no such option 'a'");
    EXPECT_EQ(InvalidArgumentText([&] { settings.GetOption("b"); }), "SessionSettings: no such option 'b'");

    // With no mode ever set up there is no entry to look up, so the getters throw instead of
    // returning empty lists.
    SessionSettingsImpl empty;
    EXPECT_THROW(empty.GetSupportedDocumentTypes(), std::out_of_range);
    EXPECT_THROW(empty.GetEnabledDocumentTypes(), std::out_of_range);
    EXPECT_THROW(empty.GetEnabledFieldNames(), std::out_of_range);
}

TEST(SessionSettings, SetAvailableModesKeepsExistingEntries) {
    auto settings = EngineSettings();
    settings.SetEnabledDocumentTypes({"*"});
    // Listing the modes again adds "other" but must neither clear the types of "default" nor
    // change the current mode.
    settings.SetAvailableModes({"other", "default"});
    EXPECT_EQ(settings.GetCurrentMode(), "default");
    EXPECT_EQ(settings.GetSupportedDocumentTypes().size(), 1U);
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"});
    // Leaving "default" out of the list does not remove its data: "other" has no types, so the
    // "document" reported here still comes from "default".
    settings.SetAvailableModes({"other"});
    EXPECT_EQ(settings.GetEnabledDocumentTypes(), Strings{"document"});  // entry kept
}

TEST(SessionSettings, FieldEditsReachEveryModeListingTheType) {
    // Field maps are filled by a subclass, as an engine with field names would.
    struct WithFields : SessionSettingsImpl {
        WithFields() {
            SetAvailableModes({"m1", "m2"});
            SetCurrentMode("m1");
            supported_field_names_["m1"]["doc"] = {"name", "date"};
            enabled_field_names_["m1"]["doc"] = {"name"};
            // An empty list still counts as an entry, which is what lets the edits below reach
            // "m2" even though it has no supported fields for the type.
            enabled_field_names_["m2"]["doc"] = {};
        }
    } settings;
    EXPECT_EQ(settings.GetSupportedFieldNames("doc"), (Strings{"name", "date"}));
    settings.EnableField("doc", "date");
    // Enabling a field again must not list it twice.
    settings.EnableField("doc", "date");
    EXPECT_EQ(settings.GetEnabledFieldNames().at("doc"), (Strings{"name", "date"}));
    settings.DisableField("doc", "name");
    EXPECT_EQ(settings.GetEnabledFieldNames().at("doc"), Strings{"date"});
    // Field lists keep the order given, unlike the sorted type lists, and the names are not
    // checked against the supported ones: neither "z" nor "a" is among them.
    settings.SetEnabledFields("doc", {"z", "a"});
    EXPECT_EQ(settings.GetEnabledFieldNames().at("doc"), (Strings{"z", "a"}));
    settings.SetCurrentMode("m2");
    EXPECT_EQ(settings.GetEnabledFieldNames().at("doc"), (Strings{"z", "a"}));
}

TEST(SessionSettings, CopiesAreIndependent) {
    auto source = EngineSettings();
    source.SetOption("k", "v");
    // Clone returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<SessionSettings> clone(source.Clone());
    ASSERT_NE(dynamic_cast<SessionSettingsImpl*>(clone.get()), nullptr);
    clone->SetOption("k", "changed");
    clone->SetEnabledDocumentTypes({"*"});
    SessionSettingsImpl copy(source);
    copy.RemoveOption("k");
    // Checked after both copies were changed, so a map or list shared with either of them would
    // show here.
    EXPECT_EQ(source.GetOption("k"), "v");
    EXPECT_TRUE(source.GetEnabledDocumentTypes().empty());
    EXPECT_EQ(clone->GetEnabledDocumentTypes(), Strings{"document"});
}

TEST(SessionState, ReportsFieldStatesAndCount) {
    SessionStateImpl state(-1);
    EXPECT_EQ(state.GetSnapshotsProcessed(), -1);
    EXPECT_TRUE(state.GetIntegratedFieldStateNames().empty());
    EXPECT_EQ(InvalidArgumentText([&] { state.GetStringFieldState("x"); }),
              "SessionState: no such integrated field state 'x'");
    // Given with "b" first to show that names are reported sorted. The flag passed to each state
    // is what IsTerminal returns.
    state.SetIntegratedFieldStates({{"b", IntegratedFieldState(true)}, {"a", IntegratedFieldState(false)}});
    EXPECT_EQ(state.GetIntegratedFieldStateNames(), (Strings{"a", "b"}));
    EXPECT_TRUE(state.GetStringFieldState("b").IsTerminal());
    EXPECT_TRUE(state.HasIntegratedFieldState("a"));
}

}  // namespace
}  // namespace nq::trellid
