/*
 * Checks what the processor saves as its state, what it takes from a state a host gives it, and
 * the bounded XML and UTF-8 checks from kx7. Text goes through blockWith into a binary block, the
 * block into setStateInformation, and the outcome is read from the parameters or from a second
 * save. Refused blocks must leave the values as they were, while an accepted block with odd values
 * must end on values the parameters can hold. The later tests call the text checks directly,
 * without a processor. A load that does nothing can look like a good one, so several tests first
 * move the parameters away from the expected values.
 */
#include "app/ProgramFace.h"
#include "model/AudioPluginAudioProcessor.h"
#include "model/ParameterCatalogue.h"
#include "model/StateBlock.h"
#include "support/StateText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
// Stands for "write the true length" in blockWith, so this one value cannot itself be put in a
// length field.
constexpr int naturalLength = std::numeric_limits<int>::max();

// Builds a state block by hand: four bytes of magic, four of length, the UTF-8 text and a closing
// zero, so a text of n bytes gives n + 9. A caller may pass a false lengthField; the text is still
// written whole, which lets a test set the field against the bytes present.
juce::MemoryBlock blockWith (const juce::String& xml, int lengthField = naturalLength)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt puts the low byte first, so the bytes come out as 56 43 32 21, which is "VC2!".
    out.writeInt (0x21324356);
    const auto utf8 = xml.toRawUTF8();
    const auto size = (int) std::strlen (utf8);
    // The true length written here counts the closing zero, hence the + 1.
    out.writeInt (lengthField != naturalLength ? lengthField : size + 1);
    out.write (utf8, (size_t) size);
    out.writeByte (0);
    // The stream may have grown the block beyond what was written, and flush trims it. The return
    // value is formed before the stream is destroyed, so without this the caller could get spare
    // bytes at the end, and tests that count back from the end would hit the wrong ones.
    out.flush();
    return block;
}

// GoogleTest makes a new fixture for each test, so every test starts with its own new processor.
struct ProcessorState : testing::Test
{
    AudioPluginAudioProcessor processor { std::make_unique<ProgramFace>() };
    // Refers into processor, so it must stay declared after it: members are initialised in the
    // order they are declared.
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();

    // Takes the value in the parameter's own units, such as Hz or dB, and converts it to the 0 to
    // 1 that the host call expects. The id must exist, as the pointer is used unchecked.
    void set (const char* id, float value)
    {
        auto* parameter = tree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the value in the parameter's own units, so it compares directly with the numbers given
    // to set and with those in the XML.
    float get (const char* id) { return tree.getRawParameterValue (id)->load(); }

    // The values follow the order of the id list, so two results compare position by position,
    // even when taken at different times.
    std::vector<float> allValues()
    {
        std::vector<float> values;

        for (const auto& id : kx7ParameterIds())
            values.push_back (get (id.toRawUTF8()));

        return values;
    }

    static const juce::StringArray& kx7ParameterIds() { return kx7::parameterIds(); }
};

TEST_F (ProcessorState, BlockHasMagicLengthAndOneLineOfXml)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    // Nine bytes are the magic, the length and the closing zero. Stopping here keeps the
    // subtraction below from wrapping round and the reads inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    // A saved block's length leaves out the closing zero, whereas blockWith counts it. Blocks of
    // both kinds are loaded in these tests and must be read.
    EXPECT_EQ ((size_t) length, block.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    const juce::String text (static_cast<const char*> (block.getData()) + 8);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VeltraneEqualizer");
    EXPECT_EQ (xml->getNumChildElements(), 37);

    auto* hi = xml->getChildByAttribute ("id", "hi_left");
    ASSERT_NE (hi, nullptr);
    // Nothing has set hi_left in this test, so this is its starting value, stored in its own units
    // and not as 0 to 1.
    EXPECT_EQ (hi->getDoubleAttribute ("value"), 10112.0);
}

// Compares the two processors with each other and not with the numbers set here, so a value that
// moved to a neighbouring table entry on being set would still pass. What counts is that the load
// changes nothing further.
TEST_F (ProcessorState, RoundTripKeepsEveryValue)
{
    set ("lo_left", 342.0f);
    set ("hi_cut_right", 26500.0f);
    set ("gain_mid_left", -3.5f);
    set ("gain_output_right", 17.0f);
    set ("ins_button_left", 1.0f);
    set ("dual_mono_button", 0.0f);
    set ("mid_side_button", 1.0f);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto saved = allValues();

    AudioPluginAudioProcessor other { std::make_unique<ProgramFace>() };
    other.setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& id : kx7ParameterIds())
        EXPECT_EQ (other.getParameterTree().getRawParameterValue (id)->load(), get (id.toRawUTF8())) << id;

    // Loading a processor's own state back into it must change nothing either.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (allValues(), saved);
}

// The blocks made from goodXml carry lo_left at 420, so one taken by mistake shows as a changed
// value, provided 420 is not where lo_left starts.
TEST_F (ProcessorState, BadBlocksChangeNothing)
{
    const juce::String goodXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VeltraneEqualizer><PARAM id=\"lo_left\" value=\"420\"/></VeltraneEqualizer>";
    const auto good = blockWith (goodXml);

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    auto eightBytes = good;
    // Leaves the magic and the length with no text behind them.
    eightBytes.setSize (8);

    auto cutShort = blockWith (goodXml, 10000);
    // Keeps 52 bytes of text after the eight of the header: the 38 of the XML declaration and
    // "<VeltraneEqual", so the cut falls inside the root's start tag.
    cutShort.setSize (60);

    // Found by fuzzing: "Equal\xf6\xf5er>" made the XML reader run past the end of the text.
    auto notUtf8 = good;
    // Counting back from the end: the closing zero is at size - 1, then '>', 'r', 'e', 'z' at size
    // - 5 and 'i' at size - 6. The two bytes replaced are the "iz" of the closing tag.
    static_cast<char*> (notUtf8.getData())[notUtf8.getSize() - 6] = '\xf6';
    static_cast<char*> (notUtf8.getData())[notUtf8.getSize() - 5] = '\xf5';

    // Found by fuzzing the settings file: the framework takes an overlong 'k' for UTF-8.
    auto overlong = good;
    // C1 AB carries the bits of 0x6B, 'k', in two bytes, although one is enough; UTF-8 allows only
    // the shortest form.
    static_cast<char*> (overlong.getData())[overlong.getSize() - 6] = '\xc1';
    static_cast<char*> (overlong.getData())[overlong.getSize() - 5] = '\xab';

    // The nested case with closing tags is well formed: maxXmlDepth elements inside the root make
    // one level too many. The oversized case is well formed too, since its padding is a comment,
    // so only its size can rule it out.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", wrongMagic },
        { "zero length", blockWith (goodXml, 0) },
        { "negative length", blockWith (goodXml, (int) 0x80000000) },
        { "length past the end, cut text does not parse", cutShort },
        { "not xml", blockWith ("this is not xml at all") },
        { "other root", blockWith ("<OtherThing><PARAM id=\"lo_left\" value=\"420\"/></OtherThing>") },
        { "not UTF-8", notUtf8 },
        { "an overlong UTF-8 form", overlong },
        { "processing instruction inside an element", blockWith ("<VeltraneEqualizer><PARAM id=\"lo_left\" value=\"420\"/>x<?p?>y</VeltraneEqualizer>") },
        // Seen in a host: the framework's reader recursed once per level and overflowed the stack.
        { "nested 200 000 deep", blockWith ("<VeltraneEqualizer>" + juce::String::repeatedString ("<a>", 200000) + "</VeltraneEqualizer>") },
        { "nested deeper than any block written here", blockWith ("<VeltraneEqualizer>" + juce::String::repeatedString ("<a>", kx7::maxXmlDepth) + "<PARAM id=\"lo_left\" value=\"420\"/>" + juce::String::repeatedString ("</a>", kx7::maxXmlDepth) + "</VeltraneEqualizer>") },
        { "larger than any block written here", blockWith ("<VeltraneEqualizer><!--" + juce::String::repeatedString (" ", (int) kx7::stateBlockLimits.maxBytes) + "--><PARAM id=\"lo_left\" value=\"420\"/></VeltraneEqualizer>") },
    };

    // Taken once for all cases. Nothing resets the processor between them, so a case that changed
    // a value would make the later ones fail as well; the first name reported is the one to look
    // at.
    const auto before = allValues();

    for (const auto& c : cases)
    {
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (allValues(), before) << c.name;
    }

    // No data at all must be handled like an empty block, without reading through the pointer.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (allValues(), before);
}

// The length claims 100000 bytes, but the whole document is there, so the text cut to what is
// present still parses. In the cut block of BadBlocksChangeNothing part of the document itself is
// gone.
TEST_F (ProcessorState, LengthPastTheEndIsCutToTheBytesPresent)
{
    const auto block = blockWith ("<VeltraneEqualizer><PARAM id=\"lo_left\" value=\"420\"/></VeltraneEqualizer>", 100000);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (get ("lo_left"), 420.0f);
}

TEST_F (ProcessorState, RootInOtherLetterCaseIsAcceptedAndTheTreeKeepsItsType)
{
    const auto block = blockWith ("<veltraneequalizer><PARAM id=\"gain_lo_left\" value=\"4.5\"/></veltraneequalizer>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (get ("gain_lo_left"), 4.5f);
    // BlockHasMagicLengthAndOneLineOfXml expects this spelling as the root tag of a save, so a
    // load must not bring the session's spelling into the tree.
    EXPECT_EQ (tree.state.getType().toString(), "VeltraneEqualizer");
}

// 500 is not an entry of the lo_left table, and the load must settle on 420 instead of keeping the
// number as it stood.
TEST_F (ProcessorState, StoredValuesOutsideATableLandOnATableEntry)
{
    const auto block = blockWith ("<VeltraneEqualizer><PARAM id=\"lo_left\" value=\"500\"/></VeltraneEqualizer>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (get ("lo_left"), 420.0f);
}

TEST_F (ProcessorState, OnlyFiniteNumbersAreTakenLimitedToTheRangeAndAnythingElseLeavesTheDefault)
{
    auto* gain = tree.getParameter ("gain_lo_left");
    // getDefaultValue gives 0 to 1, while the expected values below are in the parameter's own
    // units.
    const auto defaultGain = gain->convertFrom0to1 (gain->getDefaultValue());
    const auto& range = gain->getNormalisableRange();

    // A number outside the range goes to the nearer end, while text that is not a finite number
    // gives the default. -1e30 fits a float and so goes to range.start; 1e39 is past the largest
    // float, about 3.4e38, and counts as not finite. Spaces around a number are accepted,
    // hexadecimal is not.
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        { "-3.5", -3.5f },
        { " -3.5 ", -3.5f },
        { "99", range.end },
        { "-1e30", range.start },
        { "nan", defaultGain },
        { "NaN", defaultGain },
        { "-nan", defaultGain },
        { "inf", defaultGain },
        { "-inf", defaultGain },
        { "1e39", defaultGain },
        { "0x10", defaultGain },
        { "junk", defaultGain },
        { "", defaultGain },
    };

    for (const auto& c : cases)
    {
        // Starting from 4.5 tells a parameter put to its default from one the load never touched,
        // and keeps one case's result from passing for the next one's.
        set ("gain_lo_left", 4.5f);
        const auto block = blockWith ("<VeltraneEqualizer><PARAM id=\"gain_lo_left\" value=\"" + juce::String (c.text) + "\"/></VeltraneEqualizer>");
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (get ("gain_lo_left"), c.expected) << c.text;
        EXPECT_TRUE (std::isfinite (gain->getValue())) << c.text << ": the host reads the value back";

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        // Reads the block with JUCE's own function, so this also shows that the saved block keeps
        // to the framework's layout.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ ((float) xml->getChildByAttribute ("id", "gain_lo_left")->getDoubleAttribute ("value"), c.expected) << c.text << ": saved again";
    }
}

// The four texts each need correcting in their own way: a number off the table, no number, a
// number far past the range, and a switch between its two positions. If the tree kept the
// session's text, the next save would write that instead of the value in use.
TEST_F (ProcessorState, WhatIsSavedAgainIsTheValueEachParameterTookNotTheTextItWasGiven)
{
    const auto block = blockWith ("<VeltraneEqualizer><PARAM id=\"lo_left\" value=\"500\"/><PARAM id=\"mid_left\" value=\"junk\"/>"
                                  "<PARAM id=\"gain_lo_left\" value=\"1e9\"/><PARAM id=\"hi_switch_left\" value=\"0.7\"/></VeltraneEqualizer>");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    for (const char* id : { "lo_left", "mid_left", "gain_lo_left", "hi_switch_left" })
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        // Widening a float to double is exact, so the saved text must have enough digits to read
        // back as precisely the same number. The message prints the raw text because
        // getDoubleAttribute turns text such as "junk" into 0.
        EXPECT_EQ (param->getDoubleAttribute ("value"), (double) get (id)) << id << " was saved as \"" << param->getStringAttribute ("value") << "\"";
    }
}

// Puts each of nine texts in each of six places of a good block, 54 in all. Every one must load
// with the right values, save again as exactly the block of the values alone, and load once more
// from that save.
TEST_F (ProcessorState, WhatALoadKeepsIsSavedWithinTheLimitAndReadsBackTheSame)
{
    // Every parameter away from its default, so that a load that took nothing would show.
    const auto toDefaults = [this]
    {
        for (const auto& id : kx7ParameterIds())
            tree.getParameter (id)->setValueNotifyingHost (tree.getParameter (id)->getDefaultValue());
    };

    // Works on the 0 to 1 scale: a default of 0 goes to 0.8 and one of 1 to 0.2, so each parameter
    // is asked to move by at least 0.3 and a switch changes position.
    for (const auto& id : kx7ParameterIds())
        tree.getParameter (id)->setValueNotifyingHost (tree.getParameter (id)->getDefaultValue() < 0.5f ? 0.8f : 0.2f);

    // Read back after setting, so these are the values the parameters settled on and not the 0.8
    // or 0.2 asked for.
    const auto expected = allValues();
    juce::MemoryBlock clean;
    processor.getStateInformation (clean);
    // Skips the magic and the length; the block's closing zero ends the string.
    const juce::String cleanXml (static_cast<const char*> (clean.getData()) + 8);
    toDefaults();
    // If these were equal, the later check that a block was read would pass without any load.
    ASSERT_NE (allValues(), expected);

    // Attribute texts as they stand in a session, between their quotes. Saved again as the tree
    // held them, each of these grew past the limit (a '"' is six bytes as "&quot;", a line end
    // five as "&#10;", a character past ASCII up to ten as "&#N;"), or came back changed.
    const struct
    {
        const char* what;
        juce::String text;
        // The quote must not occur in the text itself, or the attribute would end early; that is
        // why the text of double quotes stands in single ones.
        char quote;
    } texts[] = {
        { "11 000 double quotes in single quotes", juce::String::repeatedString ("\"", 11000), '\'' },
        { "13 000 line ends", juce::String::repeatedString ("\n", 13000), '"' },
        { "references to line ends, tabs and returns", juce::String::repeatedString ("&#10;&#9;&#13;", 4000), '"' },
        { "control characters", juce::String::repeatedString ("\x01\x1f\t\x7f", 12000), '"' },
        { "markup characters", juce::String::repeatedString ("<>&amp;&lt;&quot;'", 3000), '"' },
        { "text past ASCII", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), 6000), '"' },
        { "60 000 plain letters", juce::String::repeatedString ("a", 60000), '"' },
        { "nothing", {}, '"' },
        { "a number", "5", '"' },
    };

    const struct
    {
        const char* what;
        // Gets the text with its quotes already on and returns the clean XML with it put in. The
        // last place adds a second lo_left behind the first, and the first must win: even the text
        // "5", a proper number, must not replace it.
        std::function<juce::String (const juce::String& attribute)> place;
    } places[] = {
        { "an attribute of the root", [&] (const juce::String& a)
          { return cleanXml.replace ("<VeltraneEqualizer>", "<VeltraneEqualizer junk=" + a + ">"); } },
        { "an attribute of a parameter", [&] (const juce::String& a)
          { return cleanXml.replaceFirstOccurrenceOf ("<PARAM ", "<PARAM junk=" + a + " "); } },
        { "a child that is no parameter", [&] (const juce::String& a)
          { return cleanXml.replace ("</VeltraneEqualizer>", "<Note text=" + a + "/></VeltraneEqualizer>"); } },
        { "a child inside a parameter", [&] (const juce::String& a)
          { return cleanXml.replaceFirstOccurrenceOf ("\"/>", "\"><Note text=" + a + "/></PARAM>"); } },
        { "the value of a parameter that is not ours", [&] (const juce::String& a)
          { return cleanXml.replace ("</VeltraneEqualizer>", "<PARAM id=\"not_ours\" value=" + a + "/></VeltraneEqualizer>"); } },
        { "a second value of a parameter", [&] (const juce::String& a)
          { return cleanXml.replace ("</VeltraneEqualizer>", "<PARAM id=\"lo_left\" value=" + a + "/></VeltraneEqualizer>"); } },
    };

    for (const auto& text : texts)
    {
        for (const auto& place : places)
        {
            SCOPED_TRACE (juce::String (text.what) + " in " + place.what);
            const auto hostile = blockWith (place.place (juce::String::charToString (text.quote) + text.text + juce::String::charToString (text.quote)));
            // Guards the test's own input: a block over the limit would be refused for its size,
            // and the checks below would then say nothing about the text in it.
            ASSERT_LE ((juce::int64) hostile.getSize(), kx7::stateBlockLimits.maxBytes) << "a block the load refuses shows nothing";

            // Puts the values away from the expected ones, so that only a load that really
            // happened can bring them back.
            toDefaults();
            processor.setStateInformation (hostile.getData(), (int) hostile.getSize());
            ASSERT_EQ (allValues(), expected) << "the block was not read";

            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            EXPECT_LE ((juce::int64) saved.getSize(), kx7::stateBlockLimits.maxBytes);
            // Equal to the last byte, so nothing of the added text, wherever it was put, has been
            // carried into the save.
            EXPECT_EQ (saved, clean) << "saved again, it is the block of the values alone";

            // Reset once more, because the values from the first load would otherwise hide a saved
            // block that cannot be read.
            toDefaults();
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_EQ (allValues(), expected) << "the block saved again did not read back";
        }
    }
}

TEST (ProcessorInterface, BusesProgramsAndFixedAnswers)
{
    AudioPluginAudioProcessor processor { std::make_unique<ProgramFace>() };
    using Set = juce::AudioChannelSet;

    // Makes a layout with exactly one input bus and one output bus.
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add (in);
        result.outputBuses.add (out);
        return result;
    };

    // Input and output must match, which rules out stereo into mono, and matching is not enough by
    // itself, as 5.1 on both sides is refused.
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));

    EXPECT_EQ (processor.getName(), "Quorlan KX7 Control");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // There is a single program, number 0, so choosing one that does not exist must leave the
    // current one in place.
    processor.setCurrentProgram (7);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (3).isEmpty());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

// The text is a decimal byte count, a dot, and characters of six bits each. Seven characters hold
// 42 bits, at most five whole bytes, so "12." in front of seven of them claims more than is there
// and must be refused before anything of that size is allocated.
TEST_F (ProcessorState, SavedStateTextDecodesOnlyWhatItsSizeCanHold)
{
    set ("lo_left", 342.0f);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto text = block.toBase64Encoding();

    juce::MemoryBlock decoded;
    ASSERT_TRUE (kx7test::decodeStateText (text, decoded));
    EXPECT_EQ (decoded, block);

    // The framework's decoder would allocate whatever the size in front says: -1 is the whole
    // address space (found by fuzzing the settings file), 2000000000 two gigabytes.
    const char* refused[] = { "-1.VMLgjLQ", "2000000000.VMLgjLQ", "12.VMLgjLQ", "99999999999.A", "", "VMLgjLQ",
                              ".VMLgjLQ", "+4.VMLgjLQ", " 4.VMLgjLQ", "4e0.VMLgjLQ" };

    for (const auto* bad : refused)
    {
        // Filled again before each call, so an empty block afterwards shows that the refusal
        // cleared it, and not that it was empty already.
        decoded = block;
        EXPECT_FALSE (kx7test::decodeStateText (bad, decoded)) << bad;
        EXPECT_EQ (decoded.getSize(), 0u) << bad;
    }

    // A count of zero with nothing after the dot is a valid empty state, unlike the empty text
    // above, which is refused.
    EXPECT_TRUE (kx7test::decodeStateText ("0.", decoded));
    EXPECT_EQ (decoded.getSize(), 0u);
}

TEST (PlainXmlText, Utf8InItsShortestFormsOnly)
{
    // The refused rows cover forms longer than needed, a surrogate (ED A0 80 would be U+D800), a
    // value past U+10FFFF, a sequence cut short, a continuation byte on its own and a byte UTF-8
    // never uses. The row with a zero inside gives its length of 9, as a string made from the bare
    // literal would stop after "zero".
    const std::pair<std::string, bool> cases[] = {
        { "plain ASCII", true },
        { "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9b", true },
        { std::string ("zero\0byte", 9), true },
        // Found by fuzzing the settings file: an overlong 'k' passed the framework's check.
        { "<P0<\xc1\xabLUE?>", false },
        { "\xe0\x80\xaf", false },
        { "\xed\xa0\x80", false },
        { "\xf4\x90\x80\x80", false },
        { "cut \xe2\x82", false },
        { "\x80 alone", false },
        { "\xff", false },
    };

    for (const auto& [bytes, wellFormed] : cases)
        EXPECT_EQ (kx7::isWellFormedUtf8 (bytes.data(), bytes.size()), wellFormed) << bytes;
}

// Text passes with at most an XML declaration at its front, after spaces or a byte order mark; a
// DOCTYPE in either letter case and other processing instructions are refused. It is no check for
// a complete document: empty text passes.
TEST (PlainXmlText, OnlyTheKindThisProgramWrites)
{
    // The backslash in "<?\?>" keeps the two question marks and the '>' from forming a trigraph,
    // which would change the text under older language standards.
    const std::pair<const char*, bool> cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VeltraneEqualizer>\r\n  <PARAM id=\"lo\" value=\"63\"/>\r\n</VeltraneEqualizer>\r\n", true },
        { "  \xef\xbb\xbf<?xml version=\"1.0\"?><R/>", true },
        { "<R>text <!-- a comment --> more</R>", true },
        { "", true },
        { "<?xml version=\"1.0\"?><!DOCTYPE R><R/>", false },
        { "<!doctype R><R/>", false },
        { "<R>x<?p?>y</R>", false },
        { "<?\?><V>l<?x?>d=", false },
        { "<?xml version=\"1.0\"?><?another?><R/>", false },
        { "<?xml version=\"1.0\"", false },
    };

    for (const auto& [text, plain] : cases)
        EXPECT_EQ (kx7::isPlainXmlText (juce::String::fromUTF8 (text)), plain) << text;
}
// An element is reported when it closes, so the inner ones come first: V, X, W and then R. Depth
// counts from 0 at the root.
TEST (BoundedXml, EachElementIsVisitedWithItsTextAndDepthAfterThoseInsideIt)
{
    // The <C/> in a comment, the <b/> in an attribute and the <Y/> in CDATA only look like
    // elements and must not be visited.
    const std::string text = "<?xml version=\"1.0\"?><!-- <C/> --><R a='<b/>'>\n  <V n=\"x\"/>\n  <W>t&amp;<X/><![CDATA[<Y/>]]></W></R>";
    std::vector<std::tuple<std::string, std::string, int>> visited;

    // Each span gives two pieces: start to startTagEnd is the start tag alone, start to end the
    // whole element. For one that closes itself, such as <X/>, they are the same.
    ASSERT_TRUE (kx7::forEachXmlElement (text.data(), text.size(), kx7::stateBlockLimits, [&] (const kx7::XmlElementSpan& e)
                                         { visited.emplace_back (std::string (e.start, e.startTagEnd), std::string (e.start, e.end), e.depth); }));

    const std::vector<std::tuple<std::string, std::string, int>> expected {
        { "<V n=\"x\"/>", "<V n=\"x\"/>", 1 },
        { "<X/>", "<X/>", 2 },
        { "<W>", "<W>t&amp;<X/><![CDATA[<Y/>]]></W>", 1 },
        { "<R a='<b/>'>", text.substr (text.find ("<R ")), 0 },
    };
    EXPECT_EQ (visited, expected);

    // What it cannot follow it refuses, as isWithinXmlLimits does; an element never closed is
    // never visited.
    for (const std::string bad : { "<R><V/></R></R>", "<R><V a=1/></R>" })
        EXPECT_FALSE (kx7::forEachXmlElement (bad.data(), bad.size(), kx7::stateBlockLimits, [] (const kx7::XmlElementSpan&) {})) << bad;

    // R never closes, yet the walk succeeds and reports only V. A true result therefore does not
    // mean that the root was visited.
    const std::string open = "<R><V/>";
    visited.clear();
    ASSERT_TRUE (kx7::forEachXmlElement (open.data(), open.size(), kx7::stateBlockLimits, [&] (const kx7::XmlElementSpan& e)
                                         { visited.emplace_back (std::string (e.start, e.startTagEnd), std::string (e.start, e.end), e.depth); }));
    EXPECT_EQ (visited, (std::vector<std::tuple<std::string, std::string, int>> { { "<V/>", "<V/>", 1 } }));
}

TEST (BoundedXml, NestingIsCountedAsTheReaderWouldFollowIt)
{
    // Makes elements inside one another, all closed, so that depth alone decides whether the text
    // passes.
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };

    // Exactly maxXmlDepth levels pass and one more fails, while a thousand siblings add no depth.
    // Tags inside comments, CDATA and quoted attributes are not counted.
    const std::pair<juce::String, bool> cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R>\r\n  <PARAM id=\"lo\" value=\"63\"/>\r\n  <P id='x' v = \"1\" />\r\n</R>\r\n", true },
        { "", true },
        { "not markup at all", true },
        { nested (kx7::maxXmlDepth), true },
        { nested (kx7::maxXmlDepth + 1), false },
        { "<R>" + juce::String::repeatedString ("<P/>", 1000) + "</R>", true },
        { "<R><!-- <a><a><a> --><![CDATA[<a><a>]]><P v=\"&lt;a&gt; &amp; &#10; &#x41;\"/>&quot;</R>", true },
        { "<R v=\"<a><a><a>\"/>", true },
        // The reader skips from an '&' to the next ';': markup between would nest unseen.
        { "<R>" + juce::String::repeatedString ("<a x=\"&\"/>;\">", 40) + "</R>", false },
        { "<R>" + juce::String::repeatedString ("<a>&</a>;", 40) + "</R>", false },
        { "<R>&#x<a>;</R>", false },
        // Markup that cannot be followed is not guessed at.
        { "<R></R></R>", false },
        { "<R v=1/>", false },
        { "<R v=\"1/>", false },
        { "< R/>", false },
        { "<R><!-- unclosed </R>", false },
        { "<R", false },
    };

    for (const auto& [text, within] : cases)
        EXPECT_EQ (kx7::isWithinXmlLimits (text.toRawUTF8(), text.getNumBytesAsUTF8(), kx7::stateBlockLimits), within) << text.substring (0, 200);

    // One byte past the limit is refused; the same text passed with a length one shorter is
    // exactly at the limit and accepted, so maxBytes is the largest size allowed.
    const auto large = juce::String::repeatedString (" ", (int) kx7::presetFileLimits.maxBytes + 1);
    EXPECT_FALSE (kx7::isWithinXmlLimits (large.toRawUTF8(), large.getNumBytesAsUTF8(), kx7::presetFileLimits));
    EXPECT_TRUE (kx7::isWithinXmlLimits (large.toRawUTF8(), large.getNumBytesAsUTF8() - 1, kx7::presetFileLimits));

    // parseBoundedXml must apply both kinds of check before it parses: the depth limit, and the
    // ban on a DOCTYPE, which stands in a text that is not deep at all. The last line shows that
    // the deepest nesting allowed does parse.
    EXPECT_EQ (kx7::parseBoundedXml (nested (kx7::maxXmlDepth + 1), kx7::stateBlockLimits), nullptr);
    EXPECT_EQ (kx7::parseBoundedXml ("<!DOCTYPE R><R/>", kx7::stateBlockLimits), nullptr);
    EXPECT_NE (kx7::parseBoundedXml (nested (kx7::maxXmlDepth), kx7::stateBlockLimits), nullptr);
}
} // namespace
