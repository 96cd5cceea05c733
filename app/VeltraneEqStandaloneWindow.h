#pragma once

#include "QueuedInputWake.h"
#include "VeltraneEqPluginHolder.h"

#include "remote/PairingDialog.h"
#include "remote/RemoteServer.h"

/** The one top-level window: its own title bar with an Options button, and the processor's editor. */
class VeltraneEqStandaloneWindow final : public juce::DocumentWindow,
                                         private juce::Button::Listener
{
public:
    VeltraneEqStandaloneWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settingsToUse);
    ~VeltraneEqStandaloneWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    virtual VeltraneEqPluginHolder* getPluginHolder();

    /** The network remote that serves this window's session; nullptr if the processor has none. */
    remote::RemoteServer* getRemote() noexcept { return remoteServer.get(); }

    /** Stores the window's position in the settings (the destructor does too). */
    void rememberPosition();

    /** Where the window goes for a saved position (or -100 for none) on the given user areas. */
    static juce::Rectangle<int> placeWindow (juce::Point<int> savedPosition,
                                             int width,
                                             int height,
                                             juce::Rectangle<int> userAreaContainingSaved,
                                             juce::Rectangle<int> mainUserArea);

    /** The user area of the display that a window at this rectangle belongs on: the one it
        overlaps most, or, off every display, the nearest one. The fallback if there are none. */
    static juce::Rectangle<int> nearestUserArea (juce::Rectangle<int> windowArea,
                                                 const juce::Array<juce::Rectangle<int>>& userAreas,
                                                 juce::Rectangle<int> fallback);

    /** The position saved under "windowX" and "windowY"; a coordinate that is missing or not a
        plain whole number reads as noSavedPosition. */
    static juce::Point<int> readSavedPosition (const juce::PropertySet& settings);

    /** Where a window of this size goes for the given settings (nullptr for none) on these displays:
        at the saved position, pulled into the user area of the display that best holds it, or
        centred on the main display. */
    static juce::Rectangle<int> placeFromSettings (const juce::PropertySet* settings,
                                                   int width,
                                                   int height,
                                                   const juce::Displays& displays);

    /** The program's start: with no unit chosen, each channel takes its first preset, without
        sending it; with one, the screen starts from the unit's state once it is open. The
        window does this once, as it opens; a plug-in's window never does. */
    static void startFromFirstPresetsWithoutAUnit (juce::AudioProcessorEditor& editor);

    static constexpr int noSavedPosition = -100;
    static constexpr int aboutMenuItem = 1;
    static constexpr int advancedSettingsMenuItem = 2;
    static constexpr int networkRemoteMenuItem = 3;
    static constexpr const char* windowXKey = "windowX";
    static constexpr const char* windowYKey = "windowY";

private:
    class MainContentComponent;
    class DecoratorConstrainer;

    void buttonClicked (juce::Button*) override;
    void handleMenuResult (int result);
    void showAboutBox();
    juce::Rectangle<int> initialBounds();

    juce::PropertySet* settings = nullptr;
    std::unique_ptr<VeltraneEqPluginHolder> pluginHolder;
    // After the session they serve, so that they go first.
    remote::PairingDialogs pairingDialogs;
    std::unique_ptr<remote::RemoteServer> remoteServer;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<DecoratorConstrainer> constrainer;
    // Covers the dialogs and menus too: they share the window's display connection.
    QueuedInputWake queuedInputWake { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneEqStandaloneWindow)
};
