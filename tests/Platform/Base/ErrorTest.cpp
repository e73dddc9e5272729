/*
 * Exercises error creation, exception raising, assertions and logging through googletest. Errors
 * are built from a domain and code and then read back through their localized texts, and the raise
 * functions are checked by catching what they throw and inspecting the error it carries. The
 * assertion and logging tests swap in a handler that collects lines in a local list, then put the
 * previous handler back before examining the list.
 */
#include "Platform/Base/Assert.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace tq;

TEST(Error, ApplicationErrorsTakeTheirTextsFromTheErrorsTableAndGivenEntriesWin)
{
    EXPECT_EQ(applicationErrorDomain(), "org.scenira.Scenira.ErrorDomain");
    const Error e = Error::applicationError(kFileNotFoundErrorCode);
    EXPECT_EQ(e.domain(), applicationErrorDomain());
    EXPECT_EQ(e.code(), 4);
    EXPECT_EQ(e.localizedDescription(), "The file could not be found.");
    EXPECT_EQ(e.localizedFailureReason(), "A file or a program that Scenira needs is missing or has been moved.");
    EXPECT_EQ(e.localizedRecoverySuggestion(), "Check that the file is where it was, or reinstall Scenira.");

    // Code 4 is the same code as kFileNotFoundErrorCode above. A given entry replaces only its own
    // key, so the failure reason still comes from the table.
    const Error own = Error::applicationError(4, {{kLocalizedDescriptionKey, "Could not load plugin"}});
    EXPECT_EQ(own.localizedDescription(), "Could not load plugin");
    EXPECT_EQ(own.localizedFailureReason(), e.localizedFailureReason());

    // No entries: nothing in the user info, and the standard text names domain and code.
    const QVariantMap none = Error::userInfoForErrorDomain("org.example.Other", 7);
    EXPECT_TRUE(none.isEmpty());
    const Error bare = Error::withLookedUpUserInfo("org.example.Other", 7);
    EXPECT_TRUE(bare.localizedDescription().contains("org.example.Other"));
    EXPECT_TRUE(bare.localizedDescription().contains("7"));
    EXPECT_TRUE(bare.localizedFailureReason().isEmpty());
}

TEST(Exception, CarriesTheVeryErrorGivenAndDomainExceptionsAreNamedAfterTheDomain)
{
    const Error e = Error::applicationError(256);
    try {
        Exception::raiseError(e, QStringLiteral("adding track failed: %1").arg(-50));
        // Reached only if the raise returns; FAIL() then ends the test, so a missing throw cannot
        // pass unnoticed.
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), kGenericException);
        EXPECT_EQ(x.reason(), "adding track failed: -50");
        // Checks identity, not equal content: the caught exception must hand back the same error
        // object that was raised.
        EXPECT_TRUE(x.error().isSameObject(e));
    }
    try {
        Exception::raiseErrorDomain(applicationErrorDomain(), 4, "missing");
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), applicationErrorDomain());
        EXPECT_EQ(x.error().code(), 4);
        // The text passed to the raise, "missing", does not displace the table's description for
        // code 4.
        EXPECT_EQ(x.error().localizedDescription(), "The file could not be found.");
    }
    try {
        Exception::raiseOSStatus(-43, "fnf");
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.error().domain(), kOSStatusErrorDomain);
        EXPECT_EQ(x.error().code(), -43);
    }
    // An exception that carries no error answers a null one.
    EXPECT_TRUE(Exception(kRangeException, "out of range").error().isNull());
}

TEST(Assert, HoldsInEveryBuildAndNamesTheCondition)
{
    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    const int zero = 0;
    try {
        TQ_ASSERT(zero == 1);
        FAIL();
    } catch (const Exception &x) {
        EXPECT_EQ(x.name(), kInternalInconsistencyException);
        // The reason quotes the condition as source text, so renaming zero or respacing the
        // expression changes the expected string.
        EXPECT_EQ(x.reason(), "Invalid parameter not satisfying: zero == 1");
    }
    EXPECT_NO_THROW(TQ_ASSERT(zero == 0));
    // Must come before the ASSERT_EQ, which returns on failure and would leave a handler holding a
    // reference to the destroyed list.
    setLogHandler(previous);
    // The failing assertion logs one line and the passing one logs none.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("ErrorTest.cpp:"));
}

TEST(Log, ErrorCodesAreRateLimitedPerSiteAndWarningsArePrefixed)
{
    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    int written = 0;
    for (int i = 0; i < 5; ++i)
        written += TQ_LOG_ERROR_CODE(-2010) ? 1 : 0; // one site: once a second at most
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(TQ_LOG_ERROR_CODE(-9)); // another site has its own limit
    for (int i = 0; i < 3; ++i)
        TQ_LOG_GRAPHICS_ERROR(10008, "invalid drawable");
    logWarning("odd input %s"); // the text is data, never a format
    logWarning("Warning: already prefixed");
    logCaughtException("TQCanvas", Exception(kInvalidArgumentException, "bad filter"));
    logExceptionIn("deleteOrphanedMediaData", Exception(kGenericException, "fetch failed"));
    logExceptionIn("deleteOrphanedMediaData", std::runtime_error("disk gone"));
    setLogHandler(previous);
    // Eight lines: one from the five -2010 calls, one for -9, one from the three graphics calls,
    // two warnings and three exception reports.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[4], "Warning: already prefixed");
    // Dropping the checked line shifts the later ones down by one, so the exception reports at 5,
    // 6 and 7 are read below as 4, 5 and 6.
    lines.removeAt(4);
    EXPECT_EQ(lines[4], "TQCanvas: Caught NSInvalidArgumentException: bad filter");
    EXPECT_EQ(lines[5], "Exception fetch failed in deleteOrphanedMediaData");
    EXPECT_EQ(lines[6], "Exception disk gone in deleteOrphanedMediaData");
    EXPECT_TRUE(lines[2].startsWith("CGLError 10008 'invalid drawable' in ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[0].startsWith("Error -2010 in ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("ErrorTest.cpp:"));
    EXPECT_EQ(lines[3], "Warning: odd input %s");
}
