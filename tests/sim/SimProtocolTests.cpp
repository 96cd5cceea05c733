/*
 * Checks the text forms in which the simulator's data travels: escaped words, hex bytes, bounded
 * numbers, state, log and device records, and the port file. Most tests pair a round trip or an
 * exact string with a list of inputs to refuse, and the parsers refuse by returning an empty
 * optional. Nothing here needs a daemon or shares state, so the tests can run in any order. The
 * exact strings pin the format, so changing one also changes what the other end has to parse.
 */
#include "SimProtocol.h"

#include <gtest/gtest.h>

using namespace kx7sim;

TEST (SimProtocol, TextSurvivesEncodingAsOneWord)
{
    // These are the texts that could break a line of space-separated words: an empty one, which
    // must still yield a word, a space, a newline and the escape character itself. If the percent
    // sign were not escaped in turn, "%41" would come back as "A".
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

TEST (SimProtocol, WideStringsAreAsciiWidenedAndNarrowedByteByByte)
{
    std::string ascii;

    // Starts at 0, so the string holds a NUL in its first place. The size check below then fails
    // if a conversion stops at the terminator instead of using the string's length.
    for (int c = 0; c < 0x80; ++c)
        ascii.push_back ((char) c);

    EXPECT_TRUE (isAscii (ascii));
    EXPECT_EQ (widen (ascii).size(), ascii.size());
    EXPECT_EQ (narrow (widen (ascii)), ascii);
    EXPECT_EQ (widen ("A1B2"), L"A1B2");

    // Cutting a character down to its low byte would turn U+20AC into 0xAC, so narrowing has to
    // give no result at all. U+0080 is the first value past the limit.
    for (auto text : { L"\u0080", L"\u00fc", L"A1\u20ac", L"\U0001F3B5" })
        EXPECT_FALSE (narrow (text).has_value()) << "a character beyond ASCII became a different serial number";

    for (auto text : { "\x80", "\xc3\xbc", "A1\xff" })
        EXPECT_FALSE (isAscii (text));
}

TEST (SimProtocol, HexBytesParseInPairsOnly)
{
    EXPECT_EQ (parseHex ("020314"), (std::vector<uint8_t> { 0x02, 0x03, 0x14 }));
    EXPECT_EQ (parseHex ("0203fF"), (std::vector<uint8_t> { 0x02, 0x03, 0xFF }));
    // An optional equals a plain value only if it holds one, so this demands a successful parse
    // into no bytes, not a refusal.
    EXPECT_EQ (parseHex (""), std::vector<uint8_t>());

    for (auto bad : { "123", "0x02", "zz", "0 2", "02 03" })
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

    // Both bounds are inclusive: 40 passes for 0 to 40 and 41 does not. The twenty-digit number
    // does not fit a 64-bit long, so overflow has to end in a refusal and not in a clamped value.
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

TEST (SimProtocol, StateRecordHasOneLinePerField)
{
    UnitState s;
    // The space is byte 0x20, so the serial number appears as "A", "%20" and "1" run together.
    s.serialNumber = "A 1";
    s.path = "/dev/hidraw-sim3";
    s.productId = 0x0702;
    s.plugged = true;
    s.steps = SimUnit::powerOnSteps();
    s.steps[3] = 33;
    s.otherValues = { { 38, 1 }, { 255, 0 } };
    // The counts from here on all differ, so two fields swapped in the output would show.
    s.pendingWriteFailures = 2;
    s.pendingReadFailures = 3;
    s.stateLatencyMs = -1;
    s.scheduledReports = 4;
    s.openHandles = 5;
    s.droppedReports = 6;

    const std::vector<std::string> expected {
        "serial A%201",
        "path /dev/hidraw-sim3",
        "vendor 2f47",
        "product 0702",
        "plugged yes",
        "steps 20 20 20 33 20 20 20 20 20 20 0 0 0 0 0 0 0 20 20 20 20 20 20 20 20 20 20 0 0 0 0 0 0 0 40 0 0",
        "other 38=1 255=0",
        "write-failures 2",
        "read-failures 3",
        "state-latency never",
        "scheduled 4",
        "handles 5",
        "dropped 6",
    };
    EXPECT_EQ (formatState (s), expected);

    s.plugged = false;
    s.stateLatencyMs = 7;
    s.otherValues.clear();
    const auto changed = formatState (s);
    // Lines are picked by position here. The "other" line stays even when there are no values,
    // which keeps the latency at position 9.
    EXPECT_EQ (changed[4], "plugged no");
    EXPECT_EQ (changed[6], "other");
    EXPECT_EQ (changed[9], "state-latency 7");
}

TEST (SimProtocol, LogAndDeviceRecords)
{
    const LogEntry entry { 123456789, { 0x02, 0xFF, 0xFF } };
    EXPECT_EQ (formatLogEntry (entry), "123456789 02 ff ff");

    const DeviceInfo info { "/dev/hidraw-sim0", unitVendorId, unitProductId, "", unitManufacturerString, unitProductString };
    const auto parsedInfo = parseDeviceInfo (formatDeviceInfo (info));
    ASSERT_TRUE (parsedInfo.has_value());
    EXPECT_EQ (parsedInfo->path, info.path);
    EXPECT_EQ (parsedInfo->serialNumber, "");
    EXPECT_EQ (parsedInfo->manufacturer, "Tolvermar Audio");
    EXPECT_EQ (parsedInfo->product, "Quorlan_KX7");
    // Four words lack the manufacturer and product strings, so the record is refused instead of
    // being filled with blanks.
    EXPECT_FALSE (parseDeviceInfo ("/dev/hidraw-sim0 2f47 0701 A1B2").has_value());
}

TEST (SimProtocol, PortFilesHoldAPortAndAKeyAndNothingElse)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    const LoopbackEndpoint endpoint { 40123, key };
    const auto parsed = parsePortFile (formatPortFile (endpoint));
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->port, 40123);
    EXPECT_EQ (parsed->key, key);
    EXPECT_TRUE (parsePortFile ("40123 " + key).has_value()) << "the newline is optional";

    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. One key ends in "g", which
    // is no hex digit, although its length is right.
    const std::string bad[] = {
        "",
        "40123",
        "0 " + key,
        "65536 " + key,
        "-1 " + key,
        "port " + key,
        "40123 0123456789abcdef", // too short to guard anything
        "40123 0123456789abcdef0123456789abcdeg",
        "40123 " + key + " extra",
        "40123 " + key + "\nsecond line\n",
    };

    for (auto& text : bad)
        EXPECT_FALSE (parsePortFile (text).has_value()) << text;

    EXPECT_EQ (makeConnectionKey().size(), 32u);
    EXPECT_NE (makeConnectionKey(), makeConnectionKey());
}

TEST (SimProtocol, ThePortFileLivesInTheDaemonDirectory)
{
    // A separator is added only where the directory does not end in one, and a closing backslash
    // counts as one. An empty directory gives an empty path, not a file in the root directory.
    EXPECT_EQ (portFilePathFor ("/tmp/kx7"), "/tmp/kx7/control.port");
    EXPECT_EQ (portFilePathFor ("/tmp/kx7/"), "/tmp/kx7/control.port");
    EXPECT_EQ (portFilePathFor ("Z:\\tmp\\kx7\\"), "Z:\\tmp\\kx7\\control.port");
    EXPECT_EQ (portFilePathFor (""), "");
}
