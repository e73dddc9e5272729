/*
 * Checks text lookup in a bundle's strings tables at three levels. lookUpLocalizedString returns
 * an optional that is empty for a missing entry, localizedString falls back to the given text or
 * the key, and tq_translateString returns its input when there is no entry.
 */
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/Translate.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {
// Points into the build directory, so the fixture bundle must have been built before these tests
// run.
Bundle fixtureBundle() { return Bundle(SCENIRA_BUILD_DIR "/tests/fixtures/StringsBundle", "org.example.fixture"); }
} // namespace

TEST(StringsTable, LookupsTellAMissingEntryFromOneThatIsThere)
{
    const Bundle b = fixtureBundle();
    EXPECT_EQ(lookUpLocalizedString(b, "Cancel").value_or("-"), "Abbrechen");
    EXPECT_FALSE(lookUpLocalizedString(b, "Nowhere").has_value());
    EXPECT_EQ(localizedString(b, "Nowhere"), "Nowhere");
    EXPECT_EQ(localizedString(b, "Nowhere", "Fallback"), "Fallback");
    // A named table is a file of its own; a table that does not exist has no entries.
    EXPECT_EQ(localizedString(b, "Blur Circle", {}, "Description"), "Kreisunsch\u00e4rfe");
    EXPECT_FALSE(lookUpLocalizedString(b, "Cancel", "Description").has_value());
    EXPECT_FALSE(lookUpLocalizedString(b, "Cancel", "NoSuchTable").has_value());
    // The main bundle's tables are built from Resources/*.ts.
    EXPECT_TRUE(lookUpLocalizedString(Bundle::main(), "Yes").has_value());
    EXPECT_TRUE(lookUpLocalizedString(Bundle::main(), "org.scenira.Scenira.ErrorDomain.4.Description", "Errors").has_value());
}

TEST(StringsTable, TranslationKeepsEmptyAndNumericTexts)
{
    const Bundle b = fixtureBundle();
    struct Case { QString in, out; } cases[] = {
        {"Cancel", "Abbrechen"}, {"No entry here", "No entry here"}, {"", ""}, {"25 fps", "25 fps"}, {"0:00", "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tq_translateString(c.in, b), c.out) << c.in.toStdString();
    // Checked apart from the table above because a null QString compares equal to an empty one, so
    // EXPECT_EQ could not tell them apart.
    EXPECT_TRUE(tq_translateString(QString(), b).isNull());
}
