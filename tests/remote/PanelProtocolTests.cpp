#include "device/DeviceFixture.h"
#include "remote/PanelProtocol.h"
#include "support/PresetText.h"

#include "model/DeviceIndexMap.h"

namespace
{
/** The panel's messages over the product's own session, on a simulated unit that is open. */
struct PanelProtocolTest : DeviceFixture
{
    ScratchFolder presetFolder { "kx7-remote-presets" };
    std::unique_ptr<remote::PanelProtocol> panel;

    void SetUp() override
    {
        DeviceFixture::SetUp();
        ASSERT_TRUE (presetFolder.folder.getChildFile ("Vocal.preset").replaceWithText (presetText (-4.0f)));
        panel = std::make_unique<remote::PanelProtocol> (session(), PresetFolders { presetFolder.folder, presetFolder.folder });
        session().restoreChosenUnit ("A1B2"); // as the desktop's choice names it
        openUnit();
        bus.clearLog ("A1B2");
    }

    void TearDown() override
    {
        panel = nullptr;
        DeviceFixture::TearDown();
    }

    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }
};

TEST_F (PanelProtocolTest, HelloNamesEveryParameterWithItsStepsAndTexts)
{
    const auto hello = juce::JSON::parse (panel->hello());
    ASSERT_EQ (hello["type"].toString(), "hello");

    const auto* parameters = hello["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    ASSERT_EQ (parameters->size(), wire::numParameters);

    for (const auto& p : *parameters)
    {
        const auto id = p["id"].toString();
        const auto* row = kx7::findParameter (id);
        ASSERT_NE (row, nullptr) << id;

        if (p["kind"].toString() == "knob")
        {
            ASSERT_EQ (p["steps"].size(), wire::numSteps) << id;
            ASSERT_EQ (p["texts"].size(), wire::numSteps) << id;

            // Each step is the value the unit's step stands for, lowest first.
            for (int s = 0; s < wire::numSteps; ++s)
                EXPECT_EQ (kx7::valueToStep (id, (float) p["steps"][s], tree()), s) << id << " step " << s;
        }
        else
        {
            EXPECT_FALSE (p.hasProperty ("steps")) << id;
        }

        EXPECT_FLOAT_EQ ((float) p["value"], value (id)) << id;
    }

    EXPECT_EQ (hello["status"]["state"].toString(), "open");
    EXPECT_EQ (hello["presets"]["left"][0].toString(), "Vocal");
}

// Whatever a browser sends is checked before anything moves: only a knob's own steps, a
// switch's 0 or 1, a mode by its own message; the rest changes nothing and sends nothing.
TEST_F (PanelProtocolTest, OnlyMessagesThatNameALegalValueChangeAnything)
{
    const struct
    {
        const char* message;
        bool done;
        const char* id;
        float valueAfter;
    } cases[] = {
        { R"({"type":"set","id":"gain_lo_left","value":-3.5})", true, "gain_lo_left", -3.5f },
        { R"({"type":"set","id":"gain_lo_left","value":-3.4})", false, "gain_lo_left", -3.5f },
        { R"({"type":"set","id":"gain_lo_left","value":"-3"})", false, "gain_lo_left", -3.5f },
        { R"({"type":"set","id":"gain_lo_left","value":1e400})", false, "gain_lo_left", -3.5f },
        { R"({"type":"set","id":"lo_switch_left","value":1})", true, "lo_switch_left", 1.0f },
        { R"({"type":"set","id":"lo_switch_left","value":0.5})", false, "lo_switch_left", 1.0f },
        { R"({"type":"set","id":"stereo_button","value":1})", false, "stereo_button", 0.0f },
        { R"({"type":"set","id":"no_such_knob","value":1})", false, "gain_lo_left", -3.5f },
        { R"({"type":"mode","id":"no_such_mode"})", false, "dual_mono_button", 1.0f },
        { R"({"type":"sync","on":"yes"})", false, "gain_lo_left", -3.5f },
        { R"({"type":"unknown"})", false, "gain_lo_left", -3.5f },
        { R"(["set","gain_lo_left",2])", false, "gain_lo_left", -3.5f },
        { "not json at all", false, "gain_lo_left", -3.5f },
    };

    for (const auto& c : cases)
    {
        const auto outcome = panel->apply (c.message);
        EXPECT_EQ (outcome.done, c.done) << c.message << ": " << outcome.why;
        EXPECT_FLOAT_EQ (value (c.id), c.valueAfter) << c.message;
    }

    // What was taken reached the unit as its steps; nothing else went out.
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { kx7::indexForParameterId ("gain_lo_left"), kx7::valueToStep ("gain_lo_left", -3.5f, tree()) },
                                                             { kx7::indexForParameterId ("lo_switch_left"), kx7::valueToStep ("lo_switch_left", 1.0f, tree()) } }));

    const juce::String tooLong = R"({"type":"set","id":"gain_lo_left","value":-3.5,"pad":")" + juce::String::repeatedString ("x", 5000) + "\"}";
    EXPECT_FALSE (panel->apply (tooLong).done);
}

// The browser's stereo button is the desktop's: the mode goes to the unit and the left channel
// is copied onto the right one, which is sent whole; a preset loads its channel and sends it.
TEST_F (PanelProtocolTest, ModesAndPresetsGoThroughTheSessionsOperations)
{
    ASSERT_TRUE (panel->apply (R"({"type":"set","id":"gain_lo_left","value":2})").done);
    ASSERT_TRUE (panel->apply (R"({"type":"mode","id":"stereo_button"})").done);

    EXPECT_EQ (value ("stereo_button"), 1.0f);
    EXPECT_EQ (value ("dual_mono_button"), 0.0f);
    EXPECT_EQ (value ("gain_lo_right"), 2.0f) << "stereo did not copy the left channel";

    auto sent = settle();
    const auto stereoIndex = kx7::indexForParameterId ("stereo_button");
    const auto on = kx7::valueToStep ("stereo_button", 1.0f, tree());
    EXPECT_NE (std::find (sent.begin(), sent.end(), std::make_pair (stereoIndex, on)), sent.end()) << "the mode was not sent";
    EXPECT_GE (std::count_if (sent.begin(), sent.end(), [] (const auto& m)
                              { return m.first >= wire::firstRightChannelIndex && m.first < wire::firstStereoModeIndex; }),
               wire::numChannelParameters)
        << "the copied right channel was not sent whole";

    bus.clearLog ("A1B2");
    ASSERT_TRUE (panel->apply (R"({"type":"preset","channel":"right","name":"Vocal"})").done);
    EXPECT_EQ (value ("gain_lo_right"), -4.0f);
    EXPECT_EQ (settle().size(), (size_t) wire::numChannelParameters);
    EXPECT_EQ (juce::JSON::parse (panel->hello())["preset"]["right"].toString(), "Vocal");

    EXPECT_FALSE (panel->apply (R"({"type":"preset","channel":"right","name":"../Vocal"})").done);
    EXPECT_FALSE (panel->apply (R"({"type":"preset","channel":"middle","name":"Vocal"})").done);
}
} // namespace

// A browser's knob says what the desktop's says: the value in its unit, the gains' "dB" that the
// desktop's knobs add included.
TEST_F (PanelProtocolTest, TextsAreTheDesktopsOwn)
{
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { "gain_lo_left", -3.5f, "-3.5 dB" },
        { "gain_hi_right", 0.0f, "0.0 dB" },
        { "gain_input_left", 0.0f, "0 dB" },
        { "gain_output_right", -20.0f, "-20 dB" },
        { "lo_left", 100.0f, "100 Hz" },
        { "hi_left", 12000.0f, "12.0 kHz" },
        { "hi_cut_right", 15500.0f, "15.5 kHz" },
        { "lo_cut_left", 96.0f, "96 Hz" },
    };

    for (const auto& c : cases)
    {
        auto* parameter = tree().getParameter (c.id);
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (remote::PanelProtocol::textOf (*parameter, c.value), c.text) << c.id;
    }
}

// The page shows what a parameter holds after its move: the sender of a set or a mode is told
// those values whether the message was carried out or refused; a sync or a preset loaded is told
// to every browser.
TEST_F (PanelProtocolTest, SaysWhatTheSenderAndTheOthersAreToBeTold)
{
    const juce::StringArray modes { "dual_mono_button", "stereo_button", "mid_side_button" };
    const struct
    {
        const char* message;
        bool done;
        juce::StringArray answer;
        bool sync, presets;
    } cases[] = {
        { R"({"type":"set","id":"gain_lo_left","value":-3.5})", true, { "gain_lo_left" }, false, false },
        { R"({"type":"set","id":"gain_lo_left","value":-3.3})", false, { "gain_lo_left" }, false, false },
        { R"({"type":"set","id":"no_such","value":1})", false, {}, false, false },
        { R"({"type":"mode","id":"stereo_button"})", true, modes, false, false },
        { R"({"type":"mode","id":"no_such"})", false, modes, false, false },
        { R"({"type":"sync","on":true})", true, {}, true, false },
        { R"({"type":"sync","on":"yes"})", false, {}, true, false },
        { R"({"type":"preset","channel":"left","name":"Vocal"})", true, {}, false, true },
        { R"({"type":"preset","channel":"left","name":"Nothing"})", false, {}, false, false },
        { R"({"type":"what"})", false, {}, false, false },
    };

    for (const auto& c : cases)
    {
        const auto outcome = panel->apply (c.message);
        EXPECT_EQ (outcome.done, c.done) << c.message << ": " << outcome.why;
        EXPECT_EQ (outcome.answer, c.answer) << c.message;
        EXPECT_EQ (outcome.syncToTell, c.sync) << c.message;
        EXPECT_EQ (outcome.presetsToTell, c.presets) << c.message;
    }
}
