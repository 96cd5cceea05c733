#include "SimProtocol.h"

#include <gtest/gtest.h>

using namespace kx7sim;

TEST (SimProtocol, TextSurvivesEncodingAsOneWord)
{
    const std::string cases[] = { "", "A1B2", "with space", "%", "%41", "*", "ü-ß", "line\nbreak", "/dev/hidraw-sim0" };

    for (auto& text : cases)
    {
        const auto encoded = encodeText (text);
        EXPECT_EQ (splitWords (encoded).size(), 1u) << text;
        EXPECT_NE (encoded, "*") << "'*' means 'no serial number' on the wire";
        EXPECT_EQ (decodeText (encoded), text);
    }

    EXPECT_EQ (encodeText ("A1B2"), "A1B2") << "plain serials stay readable";
}

TEST (SimProtocol, MalformedEncodedTextIsRejected)
{
    for (auto bad : { "%4", "%zz", "ab%", "%%" })
        EXPECT_FALSE (decodeText (bad).has_value()) << bad;
}

TEST (SimProtocol, WideStringsRoundTripThroughUtf8)
{
    const std::wstring cases[] = { L"", L"A1B2", L"\u00fc\u00df", L"\u20ac", L"\U0001F3B5" };

    for (auto& text : cases)
        EXPECT_EQ (widen (narrow (text)), text);

    EXPECT_EQ (narrow (L"\u00fc"), "\xc3\xbc");
}

TEST (SimProtocol, HexBytesParseInPairsOnly)
{
    EXPECT_EQ (parseHex ("020314"), (std::vector<uint8_t> { 0x02, 0x03, 0x14 }));
    EXPECT_EQ (parseHex ("02 03 FF"), (std::vector<uint8_t> { 0x02, 0x03, 0xFF }));
    EXPECT_EQ (parseHex (""), std::vector<uint8_t>());

    for (auto bad : { "123", "0x02", "zz", "0 2" })
        EXPECT_FALSE (parseHex (bad).has_value()) << bad;

    EXPECT_EQ (toHex ({ 0x02, 0xab }, " "), "02 ab");
}

TEST (SimProtocol, NumbersMustBeWholeAndInRange)
{
    struct Case
    {
        const char* token;
        long minimum, maximum;
        std::optional<long> expected;
    };

    const Case cases[] = {
        { "0", 0, 40, 0 },
        { "40", 0, 40, 40 },
        { "41", 0, 40, std::nullopt },
        { "-1", -1, 10, -1 },
        { "-1", 0, 10, std::nullopt },
        { "", 0, 10, std::nullopt },
        { "-", 0, 10, std::nullopt },
        { "3x", 0, 10, std::nullopt },
        { " 3", 0, 10, std::nullopt },
        { "99999999999999999999", 0, 10, std::nullopt },
    };

    for (auto& c : cases)
        EXPECT_EQ (parseInteger (c.token, c.minimum, c.maximum), c.expected) << "'" << c.token << "'";

    EXPECT_EQ (parseHex16 ("2F47"), 0x2F47);
    EXPECT_EQ (parseHex16 ("0x0701"), 0x0701);
    EXPECT_FALSE (parseHex16 ("12345").has_value());
    EXPECT_FALSE (parseHex16 ("0x").has_value());
}

TEST (SimProtocol, StateRecordRoundTrips)
{
    UnitState s;
    s.serialNumber = "A 1";
    s.path = "/dev/hidraw-sim3";
    s.productId = 0x0702;
    s.plugged = true;
    s.steps = SimUnit::powerOnSteps();
    s.steps[3] = 33;
    s.otherValues = { { 38, 1 }, { 255, 0 } };
    s.pendingWriteFailures = 2;
    s.pendingReadFailures = 3;
    s.stateLatencyMs = -1;
    s.scheduledReports = 4;
    s.openHandles = 5;

    const auto parsed = parseState (formatState (s));
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->serialNumber, s.serialNumber);
    EXPECT_EQ (parsed->path, s.path);
    EXPECT_EQ (parsed->vendorId, s.vendorId);
    EXPECT_EQ (parsed->productId, s.productId);
    EXPECT_EQ (parsed->plugged, s.plugged);
    EXPECT_EQ (parsed->steps, s.steps);
    EXPECT_EQ (parsed->otherValues, s.otherValues);
    EXPECT_EQ (parsed->pendingWriteFailures, 2);
    EXPECT_EQ (parsed->pendingReadFailures, 3);
    EXPECT_EQ (parsed->stateLatencyMs, -1);
    EXPECT_EQ (parsed->scheduledReports, 4);
    EXPECT_EQ (parsed->openHandles, 5);

    auto truncated = formatState (s);
    truncated.pop_back();
    EXPECT_FALSE (parseState (truncated).has_value());
}

TEST (SimProtocol, LogAndDeviceRecordsRoundTrip)
{
    const LogEntry entry { 123456789, { 0x02, 0xFF, 0xFF } };
    EXPECT_EQ (formatLogEntry (entry), "123456789 02 ff ff");
    const auto parsedEntry = parseLogEntry (formatLogEntry (entry));
    ASSERT_TRUE (parsedEntry.has_value());
    EXPECT_EQ (parsedEntry->timeUs, entry.timeUs);
    EXPECT_EQ (parsedEntry->bytes, entry.bytes);
    EXPECT_FALSE (parseLogEntry ("12").has_value());

    const DeviceInfo info { "/dev/hidraw-sim0", unitVendorId, unitProductId, L"", unitManufacturerString, unitProductString };
    const auto parsedInfo = parseDeviceInfo (formatDeviceInfo (info));
    ASSERT_TRUE (parsedInfo.has_value());
    EXPECT_EQ (parsedInfo->path, info.path);
    EXPECT_EQ (parsedInfo->serialNumber, L"");
    EXPECT_EQ (parsedInfo->manufacturer, L"Tolvermar Audio");
    EXPECT_EQ (parsedInfo->product, L"Quorlan_KX7");
}
