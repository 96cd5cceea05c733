/*
 * Checks the pairing of browsers and OSC surfaces by driving a Pairing directly, with no network
 * and a clock the tests move by hand. A request goes through asking, answering and, for a browser,
 * polling from the asking address, which hands out the token. Later calls recognise a browser by
 * that token and a surface by its address. Further tests cover limits, expiry, revoking, saving
 * and restoring, the cleaning of names and the session cookie.
 */
#include "remote/Pairing.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using remote::Pairing;

/** A pairing on a clock the test moves. */
struct PairingTest : ::testing::Test
{
    // The lambda reads this field at each call, so adding to it moves the pairing's clock at once.
    // It stands before pairing so that it is initialised first.
    juce::int64 nowMs = 1'700'000'000'000;
    Pairing pairing { [this]
                      { return nowMs; } };

    /** A browser paired from address: its token. */
    juce::String pairBrowser (const juce::String& name, const juce::String& address)
    {
        // Asks, approves and polls in one go. The poll uses up the request, so the returned token
        // is the only copy the test gets; a request refused or not answered gives an empty string.
        const auto request = pairing.askForBrowser (name, address);

        if (! request.has_value() || ! pairing.answer (request->id, true))
            return {};

        return pairing.poll (request->id, address).token;
    }
};

TEST_F (PairingTest, ABrowserApprovedGetsItsTokenOnceAndOnlyTheHashIsKept)
{
    const auto request = pairing.askForBrowser ("Tablet", "10.0.0.5");
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->code.length(), 6);
    EXPECT_TRUE (request->code.containsOnly ("0123456789"));
    EXPECT_EQ (pairing.poll (request->id, "10.0.0.5").state, Pairing::State::waiting);

    ASSERT_TRUE (pairing.answer (request->id, true));
    // The second answer is a denial, and the poll below still says approved, so a late click
    // cannot reverse the first answer.
    EXPECT_FALSE (pairing.answer (request->id, false)) << "a request is answered once";

    const auto first = pairing.poll (request->id, "10.0.0.5");
    EXPECT_EQ (first.state, Pairing::State::approved);
    // Each byte is written as two hex digits: 16 bytes, for example, would make 32 characters.
    EXPECT_EQ (first.token.length(), Pairing::tokenBytes * 2) << "at least 128 random bits, as hex";

    const auto second = pairing.poll (request->id, "10.0.0.5");
    EXPECT_EQ (second.state, Pairing::State::expired);
    EXPECT_TRUE (second.token.isEmpty()) << "the token is given once";

    // The token is shown from another address than the one that asked. It is still accepted, since
    // the token identifies the browser, and the device's address moves along.
    const auto device = pairing.browserWithToken (first.token, "10.0.0.9");
    ASSERT_TRUE (device.isNotEmpty());
    EXPECT_EQ (pairing.getDevices().at (0).address, "10.0.0.9") << "where it was last seen";

    // The saved text has to let a token be recognised later without containing it, so it holds the
    // hash alone.
    const auto kept = pairing.devicesToXml();
    EXPECT_FALSE (kept.contains (first.token));
    EXPECT_TRUE (kept.contains (Pairing::hashOf (first.token)));
}

TEST_F (PairingTest, APollFromAnotherAddressLearnsNothingAndLeavesTheTokenToTheAsker)
{
    const auto request = pairing.askForBrowser ("Tablet", "10.0.0.5");
    ASSERT_TRUE (request.has_value());
    ASSERT_TRUE (pairing.answer (request->id, true));

    // The stranger polls before the asker does. If that poll used up the request, the asker's own
    // poll below would no longer find it approved. The stranger is told expired, the same state a
    // used request gives.
    const auto stranger = pairing.poll (request->id, "10.0.0.66");
    EXPECT_EQ (stranger.state, Pairing::State::expired);
    EXPECT_TRUE (stranger.token.isEmpty());

    EXPECT_EQ (pairing.poll (request->id, "10.0.0.5").state, Pairing::State::approved);
}

TEST_F (PairingTest, ADenialIsToldOnceAndNoDeviceIsMade)
{
    const auto request = pairing.askForBrowser ("Phone", "10.0.0.5");
    ASSERT_TRUE (request.has_value());
    ASSERT_TRUE (pairing.answer (request->id, false));

    // The first poll delivers the denial and uses up the request, so the second finds it expired.
    EXPECT_EQ (pairing.poll (request->id, "10.0.0.5").state, Pairing::State::denied);
    EXPECT_EQ (pairing.poll (request->id, "10.0.0.5").state, Pairing::State::expired);
    EXPECT_TRUE (pairing.getDevices().empty());
    EXPECT_TRUE (pairing.askForBrowser ("Phone", "10.0.0.5").has_value()) << "the address may ask again";
}

TEST_F (PairingTest, AnUnansweredRequestExpiresAfterAMinute)
{
    const auto request = pairing.askForBrowser ("Phone", "10.0.0.5");
    ASSERT_TRUE (request.has_value());

    // One millisecond short of the lifetime the request still waits; the single millisecond added
    // below reaches the limit exactly, and that already counts as expired.
    nowMs += Pairing::requestLifetimeMs - 1;
    EXPECT_TRUE (pairing.expireRequests().isEmpty());
    EXPECT_TRUE (pairing.hasWaitingRequests());

    nowMs += 1;
    // expireRequests has not run since the clock moved, so answer has to judge the request's age
    // itself. The refused approval leaves the request in place, and the next line still reports
    // its id.
    EXPECT_FALSE (pairing.answer (request->id, true)) << "too late to approve";
    EXPECT_EQ (pairing.expireRequests(), juce::StringArray { request->id });
    EXPECT_FALSE (pairing.hasWaitingRequests());
    EXPECT_EQ (pairing.poll (request->id, "10.0.0.5").state, Pairing::State::expired);
    EXPECT_TRUE (pairing.getDevices().empty());
}

TEST_F (PairingTest, AFloodOfRequestsMakesOneQuestionPerAddressAndABoundedNumberInAll)
{
    // This request stays unanswered for the whole test and holds the first of the waiting places.
    ASSERT_TRUE (pairing.askForBrowser ("One", "10.0.0.5").has_value());

    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE (pairing.askForBrowser ("Again", "10.0.0.5").has_value());

    EXPECT_FALSE (pairing.askForSurface ("10.0.0.5").has_value()) << "one question per address, whatever asks";

    // Starts at 1 because the first request already counts: with a limit of 8, seven more would
    // fill it. The refused requests above must not have taken places, or this loop would fail
    // early. The request after it comes from a fresh address, so only the total can refuse it.
    for (int i = 1; i < Pairing::maxWaitingRequests; ++i)
        EXPECT_TRUE (pairing.askForBrowser ("Other", "10.0.1." + juce::String (i)).has_value());

    EXPECT_FALSE (pairing.askForBrowser ("One too many", "10.0.2.1").has_value());
}

TEST_F (PairingTest, RevokingABrowserEndsItsToken)
{
    const auto token = pairBrowser ("Tablet", "10.0.0.5");
    const auto other = pairBrowser ("Phone", "10.0.0.6");
    const auto device = pairing.browserWithToken (token, "10.0.0.5");
    ASSERT_TRUE (device.isNotEmpty());

    // The generation has to differ after a revocation, so that code remembering the old number can
    // tell that the devices changed.
    const auto generation = pairing.getDevicesGeneration();
    EXPECT_TRUE (pairing.revoke (device));
    EXPECT_NE (pairing.getDevicesGeneration(), generation);
    // The device is already gone, so a second revocation reports that it did nothing.
    EXPECT_FALSE (pairing.revoke (device));

    EXPECT_TRUE (pairing.browserWithToken (token, "10.0.0.5").isEmpty());
    EXPECT_TRUE (pairing.browserWithToken (other, "10.0.0.6").isNotEmpty()) << "the other device keeps its pairing";
}

TEST_F (PairingTest, TokensThatAreNotOnesGivenOpenNothing)
{
    const auto token = pairBrowser ("Tablet", "10.0.0.5");
    ASSERT_TRUE (token.isNotEmpty());

    // The lookup takes the exact token only: one character less, one more or another letter case
    // fails. The hash is tried too, because it stands in the saved devices and must not work as a
    // token itself.
    for (const auto& wrong : { juce::String(), token.substring (1), token + "0", token.toUpperCase(), juce::String::repeatedString ("0", 64),
                               Pairing::hashOf (token) })
        EXPECT_TRUE (pairing.browserWithToken (wrong, "10.0.0.5").isEmpty()) << wrong;
}

TEST_F (PairingTest, TokensAndRequestsDoNotRepeat)
{
    std::set<juce::String> seen;

    // Each round finishes its request before the next begins, so the limit on waiting requests is
    // not reached. The insert reports false for a token already in the set.
    for (int i = 0; i < 50; ++i)
    {
        const auto token = pairBrowser ("Tablet", "10.0.0." + juce::String (i));
        EXPECT_TRUE (seen.insert (token).second);
    }
}

TEST_F (PairingTest, ASurfaceIsPairedByItsAddressAndADeniedOneIsNotAskedAboutForAWhile)
{
    // An address nobody has approved gives an empty id; asking is a separate step and not a side
    // effect of the lookup.
    EXPECT_TRUE (pairing.surfaceAt ("10.0.0.7").isEmpty());

    auto request = pairing.askForSurface ("10.0.0.7");
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->name, "OSC surface at 10.0.0.7");
    EXPECT_FALSE (pairing.askForSurface ("10.0.0.7").has_value()) << "one question while it waits";
    ASSERT_TRUE (pairing.answer (request->id, true));
    EXPECT_TRUE (pairing.surfaceAt ("10.0.0.7").isNotEmpty());
    EXPECT_TRUE (pairing.surfaceAt ("10.0.0.8").isEmpty());

    request = pairing.askForSurface ("10.0.0.8");
    ASSERT_TRUE (request.has_value());
    ASSERT_TRUE (pairing.answer (request->id, false));
    EXPECT_TRUE (pairing.surfaceAt ("10.0.0.8").isEmpty());
    // Unlike a denied browser, which may ask again at once, a denied surface stays quiet for a
    // time.
    EXPECT_FALSE (pairing.askForSurface ("10.0.0.8").has_value());

    // Moves the clock by exactly the quiet time, which is already enough for a new question.
    nowMs += Pairing::deniedSurfaceQuietMs;
    EXPECT_TRUE (pairing.askForSurface ("10.0.0.8").has_value()) << "asked again once the quiet time has passed";
}

TEST_F (PairingTest, TheDevicesComeBackFromTheSettingsAndMalformedEntriesAreDropped)
{
    const auto token = pairBrowser ("Tablet", "10.0.0.5");
    const auto surface = pairing.askForSurface ("10.0.0.7");
    ASSERT_TRUE (surface.has_value());
    ASSERT_TRUE (pairing.answer (surface->id, true));

    // A new object shares nothing with the first one but the saved text. The token still opens it,
    // because the token is hashed again and compared with the stored hash.
    Pairing restored;
    restored.restoreDevices (pairing.devicesToXml());
    ASSERT_EQ (restored.getDevices().size(), 2u);
    EXPECT_TRUE (restored.browserWithToken (token, "10.0.0.5").isNotEmpty());
    EXPECT_TRUE (restored.surfaceAt ("10.0.0.7").isNotEmpty());

    // A real hash lets the entries with a bad id or an empty name fail for that reason and not for
    // their hash.
    const auto validHash = Pairing::hashOf (token);
    const juce::String malformed[] = {
        "<PairedDevices><Device id=\"zz\" name=\"A\" kind=\"browser\" tokenHash=\"" + validHash + "\"/></PairedDevices>",
        "<PairedDevices><Device id=\"0011223344556677\" name=\"A\" kind=\"browser\" tokenHash=\"short\"/></PairedDevices>",
        "<PairedDevices><Device id=\"0011223344556677\" name=\"\" kind=\"browser\" tokenHash=\"" + validHash + "\"/></PairedDevices>",
        "<PairedDevices><Device id=\"0011223344556677\" name=\"S\" kind=\"osc\" address=\"\"/></PairedDevices>",
        "<Other/>",
        "not xml",
    };

    for (const auto& xml : malformed)
    {
        // A fresh pairing for each text, so a device wrongly accepted from one cannot be blamed on
        // another.
        Pairing fromBad;
        fromBad.restoreDevices (xml);
        EXPECT_TRUE (fromBad.getDevices().empty()) << xml;
    }
}

TEST_F (PairingTest, ANameIsCutAndCleanedOfControlCharacters)
{
    // Control characters are removed, not replaced by spaces, so "Line\nbreak" becomes
    // "Linebreak". Of the escape sequence only the escape character goes; "[31m" is printable and
    // stays. A name with nothing left becomes "Browser".
    const struct
    {
        juce::String asked, kept;
    } cases[] = {
        { "Tablet", "Tablet" },
        { "  Tablet  ", "Tablet" },
        { "", "Browser" },
        { "\x01\x02", "Browser" },
        { "Line\nbreak\tand\x1b[31mescape", "Linebreakand[31mescape" },
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", Pairing::maxNameCharacters) },
    };

    // Each case asks from an address of its own, since an address can have only one question
    // waiting.
    int address = 1;

    for (const auto& c : cases)
    {
        const auto request = pairing.askForBrowser (c.asked, "10.0.3." + juce::String (address++));
        ASSERT_TRUE (request.has_value());
        EXPECT_EQ (request->name, c.kept) << c.asked;
        // Answering keeps the cases from piling up as waiting requests and running into the limit.
        pairing.answer (request->id, false);
    }
}

TEST (PairingCookie, TheTokenIsFoundAmongOtherCookiesAndTheCookieIsGuarded)
{
    // The cookie's name has to match as a whole: a letter more at either end makes it another
    // cookie. Quotes around the value are taken off.
    const struct
    {
        const char* header;
        const char* token;
    } cases[] = {
        { "kx7session=abc", "abc" },
        { "a=1; kx7session=abc; b=2", "abc" },
        { "kx7sessionx=abc", "" },
        { "xkx7session=abc", "" },
        { "", "" },
        { "kx7session=\"abc\"", "abc" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Pairing::tokenInCookie (c.header), juce::String (c.token)) << c.header;

    // HttpOnly hides the cookie from the page's scripts, SameSite=Strict keeps browsers from
    // sending it with requests other sites start, and Path=/ makes it go with every path on the
    // host.
    const auto cookie = Pairing::cookieFor ("abc");
    EXPECT_TRUE (cookie.startsWith ("kx7session=abc;"));
    EXPECT_TRUE (cookie.contains ("HttpOnly"));
    EXPECT_TRUE (cookie.contains ("SameSite=Strict"));
    EXPECT_TRUE (cookie.contains ("Path=/"));
}
} // namespace
